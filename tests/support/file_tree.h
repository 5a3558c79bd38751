#pragma once
// Folder trees as maps, for tests that write a mod and compare what is left.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

using Files = std::map<std::string, std::string>;  // relative path -> contents

// Writes every file, creating its folders.
void WriteTree(const std::filesystem::path& root, const Files& files);

// The regular files below root (none when it is missing). With
// empty_folders, a folder that holds nothing is listed too, as "path/" -> "".
Files ReadTree(const std::filesystem::path& root, bool empty_folders = false);

// The dot-named entries of a folder: staging, aside and removal leftovers.
std::vector<std::string> Hidden(const std::filesystem::path& folder);
