#pragma once
// Archive installation: extracts a mod's zip into "available_addons".
// The entry point; the steps are zip_directory.h, zip_reader.h,
// install_plan.h, archive_writer.h and archive_placement.h.
#include "mods/install_options.h"

#include <string>
#include <vector>

// Installs one mod from its archives into "available_addons": the volumes of
// a set first and the main archive last, a later archive's file replacing an
// earlier one's on the same path. Every archive's headers are checked before
// anything is written (names that leave the folder or cannot be written,
// links, devices, encrypted entries, impossible sizes, two entries on one
// path, free space for the sum of the sizes); folders whose names differ only
// in ASCII case become the spelling seen first, two files that differ only in
// case are refused. The set is written into a dot-named staging folder, then
// merged into the mod folders already there, wherever they are (in
// available_addons, or in the engine's mod folder while enabled): a file of
// the archive replaces the file of the same path, everything else stays,
// except the files the entry's previous installation brought that this one
// lacks (and the player did not change). Each folder's new state is built
// beside the old one (hard links to what stays) and swapped in with two
// renames, so a kill leaves either version whole, never a mix. The files put
// in place are recorded in the entry's manifest. On success the archives are
// deleted and the installed-mods list rebuilt; on any failure or cancel
// nothing of this run is left and the archives stay for another try.
InstallResult InstallArchives(const std::vector<std::string>& archives, const InstallOptions& options);

// The mod folders the archives' entries lie in (their first path
// components), as the zip directories name them; what cannot be read adds
// nothing.
std::vector<std::string> ArchiveTopFolders(const std::vector<std::string>& archives);

