#include "presence/rich_presence.h"

#include "platform/message_box.h"
#include "platform/session.h"

void StartRichPresence(const DiscordClientOptions& options) {
    // The launcher publishes no activity and listens to nothing: Discord shows
    // what the connection and the application id give by themselves.
    DiscordEventHandlers handlers{};
    Discord_InitializeWith(VELMORA_APP_ID, &handlers, 1, options);
    // A missing Discord is not a failure (the worker keeps retrying); only a
    // worker that could not be created is.
    if (!Discord_IsRunning()) {
        ShowError("ERROR!", "Unable to initialize Discord Rich Presence. Make sure Discord is opened or try again.");
        Discord_ClearPresence();
        Discord_Shutdown();
    }
}

void StopRichPresence() { Discord_Shutdown(); }

namespace {
// The Discord worker of the last session ends with the other work.
const Session::Part part("presence/rich_presence", Session::Stage::EndWork, Discord_Shutdown);
}  // namespace
