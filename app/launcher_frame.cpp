/*
 * The first call marks start-up done and returns FirstFrameInit's result without drawing; later
 * calls drain worker results first, then draw the screen and dialogs.
 */
#include "app/launcher_frame.h"

#include "app/startup.h"
#include "core/tasks.h"
#include "mods/ui/close_dialog.h"
#include "profiles/ui/profile_share_dialog.h"
#include "screens/main_screen.h"
#include "ui/window.h"

bool LauncherFrame() {
    if (!first_frame_done) {
        first_frame_done = true;
        return FirstFrameInit();
    }
    // Results of background work land before anything is drawn.
    Tasks::DrainFrameTasks();
    DrawMainScreen();
    DrawProfileShareDialog();
    DrawCloseDialog();
    return true;
}
