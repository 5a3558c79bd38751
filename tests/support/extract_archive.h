#pragma once
// One archive on its own, for the tests and benchmarks: InstallArchives with
// nothing but progress set.
#include "mods/archive.h"

#include <string>

// One archive on its own, merged into what "available_addons" holds (see
// InstallArchives), with no entry to record it for. True when every entry
// was extracted; the archive is then deleted and the installed-mods list
// rebuilt. Diagnostics go to standard output.
bool ExtractArchive(const std::string& archive, ExtractProgress* progress);
