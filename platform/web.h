#pragma once
// Opening web pages in the desktop's browser.
#include <string>

// Starts `<opener> <address>` (the address as one argument, no shell; the
// opener looked up on PATH) and returns at once; the child is reaped in the
// background. Returns false when the opener could not be started. The result
// is not shown to the player.
bool OpenWebPage(const std::string& address, const std::string& opener = "xdg-open");
