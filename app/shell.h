#pragma once
// The launcher's OS window and its frame loop: one frame's body, the loop
// that sleeps while nothing moves, and the shut-down.

// The body of one frame between ImGui::NewFrame and ImGui::EndFrame: start-up
// on the first frame, the main screen on every later one. Returns false when
// start-up failed and the process must end with exit code 1.
bool LauncherFrame();

// Runs the launcher; the process's exit code.
int RunLauncher();
