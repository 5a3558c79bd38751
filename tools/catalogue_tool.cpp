// For catalogue publishers: the SHA-256 lines of a folder's archives, and a
// check of a catalogue against the archives it names.
//
//   catalogue_tool hash FOLDER              prints, per main archive of the
//       folder, "[file]", "sha256 = ..." and, for a set, "sha256_volumes = ..."
//       in volume order (file.part1.zip, file.part2.zip, ...), ready to be
//       copied into its catalogue entry
//   catalogue_tool check CATALOGUE FOLDER   checks every entry whose archive
//       (the last segment of download_link) lies in FOLDER: the archive and
//       its volumes are there, and their hashes are those the entry names.
//       Prints one line per entry; exit status 1 when any entry is wrong
#include "config/ini_file.h"
#include "mods/catalogue.h"
#include "mods/download_manager.h"
#include "mods/manifest.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace DownloadManager;

namespace {

// The volumes beside a main archive, in order, as the launcher probes them.
std::vector<fs::path> VolumesOf(const fs::path& main) {
    std::vector<fs::path> volumes;
    const std::string base = VolumeBase(main.string());
    for (int n = 1; n <= kMaxVolumes; ++n) {
        const fs::path volume = VolumeName(base, n);
        if (!fs::is_regular_file(volume)) break;
        volumes.push_back(volume);
    }
    return volumes;
}

bool IsVolume(const std::string& name) {
    const size_t part = name.rfind(".part");
    return part != std::string::npos && name.size() > part + 9 && name.compare(name.size() - 4, 4, ".zip") == 0 &&
           std::all_of(name.begin() + static_cast<long>(part) + 5, name.end() - 4, [](char c) { return c >= '0' && c <= '9'; });
}

std::string Hash(const fs::path& file) { return Sha256OfFile(file.string()).value_or("(unreadable)"); }

int PrintHashes(const fs::path& folder) {
    std::vector<fs::path> mains;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec))
        if (entry.is_regular_file() && entry.path().extension() == ".zip" && !IsVolume(entry.path().filename().string()))
            mains.push_back(entry.path());
    if (ec) {
        std::fprintf(stderr, "cannot list %s: %s\n", folder.c_str(), ec.message().c_str());
        return 2;
    }
    std::sort(mains.begin(), mains.end());
    for (const fs::path& main : mains) {
        std::printf("[%s]\nsha256 = %s\n", main.filename().c_str(), Hash(main).c_str());
        const std::vector<fs::path> volumes = VolumesOf(main);
        if (volumes.empty()) continue;
        std::string list;
        for (const fs::path& v : volumes) list += (list.empty() ? "" : ", ") + Hash(v);
        std::printf("sha256_volumes = %s\n", list.c_str());
    }
    return 0;
}

// What is wrong with one entry's archives ("" when nothing).
std::string EntryProblems(const IniFile& store, const std::string& id, const fs::path& archive) {
    if (!fs::is_regular_file(archive)) return archive.filename().string() + " is missing";
    std::string problems;
    const std::string named = store.GetString(id, "sha256", "");
    if (!named.empty() && Hash(archive) != named) problems += archive.filename().string() + " does not match its sha256; ";
    const std::vector<fs::path> volumes = VolumesOf(archive);
    const std::vector<std::string> hashes = SplitList(store.GetString(id, "sha256_volumes", ""));
    if (!hashes.empty() && hashes.size() != volumes.size())
        problems += std::to_string(volumes.size()) + " volumes for " + std::to_string(hashes.size()) + " hashes; ";
    for (size_t i = 0; i < std::min(hashes.size(), volumes.size()); ++i)
        if (Hash(volumes[i]) != hashes[i]) problems += volumes[i].filename().string() + " does not match; ";
    return problems;
}

int Check(const std::string& catalogue_path, const fs::path& folder) {
    IniFile store;
    if (!store.Load(catalogue_path)) {
        std::fprintf(stderr, "cannot read %s\n", catalogue_path.c_str());
        return 2;
    }
    int wrong = 0;
    for (const std::string& id : store.SectionNames()) {
        const std::string link = store.GetString(id, "download_link", "");
        const std::string name = FileNameFromUrl(link);
        if (name.empty()) {
            std::printf("%s: no archive named by download_link\n", id.c_str());
            ++wrong;
            continue;
        }
        const fs::path archive = folder / name;
        const std::string problems = EntryProblems(store, id, archive);
        if (problems.empty()) {
            std::printf("%s: ok (%s, %zu volumes)\n", id.c_str(), name.c_str(), VolumesOf(archive).size());
        } else {
            std::printf("%s: %s\n", id.c_str(), problems.c_str());
            ++wrong;
        }
    }
    return wrong == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string command = argc > 1 ? argv[1] : "";
    if (command == "hash" && argc == 3) return PrintHashes(argv[2]);
    if (command == "check" && argc == 4) return Check(argv[2], argv[3]);
    std::fprintf(stderr, "usage: catalogue_tool hash FOLDER\n       catalogue_tool check CATALOGUE FOLDER\n");
    return 2;
}
