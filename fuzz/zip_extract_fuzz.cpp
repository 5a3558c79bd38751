// Arbitrary bytes as a mod archive, installed through a staging folder
// (InstallArchives). It must refuse or install without a crash, never write
// outside "available_addons", and never leave a staging or set-aside folder
// behind (an entry of the archive may well be named ".something"); a refused
// set leaves "available_addons" as it found it. The central directory's
// reader alone, on bytes, is zip_directory_fuzz.cpp's.
// Runs in the current folder (fuzz/run_all.sh gives each target a scratch
// folder).
#include "mods/archive.h"

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

// No staging or set-aside folder of an install may stay in available_addons;
// true when it holds nothing.
bool CheckAddons() {
    std::error_code ec;
    if (!fs::exists("available_addons", ec)) return true;
    bool empty = true;
    for (const auto& entry : fs::directory_iterator("available_addons", ec)) {
        empty = false;
        const std::string name = entry.path().filename().string();
        if (StartsWith(name, ".install-") || StartsWith(name, ".replaced-")) std::abort();
    }
    return empty;
}

void WriteInput(const char* path, const uint8_t* data, size_t size) {
    if (FILE* f = std::fopen(path, "wb")) {
        std::fwrite(data, 1, size, f);
        std::fclose(f);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Thousands of "Extracting:" lines per second would only slow the run.
    if (!std::freopen("/dev/null", "w", stdout)) return 0;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const char* archive = "fuzz_input.zip";
    std::error_code ec;

    WriteInput(archive, data, size);
    const InstallResult result = InstallArchives({archive}, InstallOptions{});
    if (!CheckAddons() && !result.ok) std::abort();
    if (!result.ok && !fs::exists(archive)) std::abort();  // a refused archive is kept

    fs::remove(archive, ec);
    // Only the target folder (and the archive, now gone) may exist here.
    for (const auto& entry : fs::directory_iterator(fs::current_path(), ec)) {
        const std::string name = entry.path().filename().string();
        if (name != "available_addons") std::abort();
    }
    fs::remove_all("available_addons", ec);
    return 0;
}
