#pragma once
// What one frame of the launcher does.

// The body of one frame between ImGui::NewFrame and ImGui::EndFrame: start-up
// on the first frame; on every later one the results of background work,
// then the main screen and the close dialog. Returns false when start-up
// failed and the process must end with exit code 1.
bool LauncherFrame();
