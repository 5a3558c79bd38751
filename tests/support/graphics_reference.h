#pragma once
// The graphics settings as the panel read them before it read user.ltx once
// per reload: each setting by the reader of its kind, one read of the file
// each. The single read must give the same settings (tests), and is measured
// against it (benchmarks).
#include "graphics/graphics_catalogue.h"

#include <string>

void ReadGraphicsSettingsSeparately(const std::string& path, GraphicsSettings& settings);
