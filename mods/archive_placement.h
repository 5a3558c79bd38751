#pragma once
// The last step of an archive installation: the staging folder's items put
// in place, merged into the mod folders already there, wherever they are
// (in available_addons, or in the engine's mod folder while enabled), and
// the entry's manifest kept in step. A file of the archive replaces the file
// of the same path; everything else stays, except the files the entry's
// previous installation brought that this one lacks (and the player did not
// change). Each folder's new state is built beside the old one (hard links
// to what stays) and swapped in with two renames, so a kill leaves either
// version whole, never a mix.
#include "mods/archive_writer.h"
#include "mods/install_failure.h"

#include <string>
#include <vector>

namespace archive_install {

// Under the move lock: moves every top-level item of `staging` into place
// and records `written` as the manifest of `entry_id` (none when empty),
// with the catalogue's hashes of the archives it came from.
// On success `folders` holds the mod folders put in place. On failure
// everything is put back, the record too, and `folders` is empty. The
// staging folder is removed either way.
Failure PlaceAndRecord(const std::string& staging, const std::string& entry_id,
                       const std::vector<std::string>& archives, WrittenFiles written,
                       std::vector<std::string>& folders);

}  // namespace archive_install
