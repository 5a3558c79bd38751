// An archive's entries written by several writers at once: the same files
// as one writer, the first failure or a cancel leaves nothing, progress only
// grows, and the writers stay below the frame thread's priority.
#include "mods/archive.h"
#include "mods/archive_writer.h"
#include "mods/manifest.h"
#include "mods/reason.h"
#include "platform/thread_priority.h"
#include "support/file_tree.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <thread>

namespace fs = std::filesystem;
using namespace archive_install;

namespace {

bool HaveTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

std::string Pseudorandom(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);
    return s;
}

// A mod of 48 files of mixed sizes (empty ones too) in nested folders, and
// an empty folder.
Files ModTree() {
    Files files;
    for (int i = 0; i < 48; ++i) {
        const size_t size = i % 7 == 0 ? 0 : (i % 5 == 0 ? 300000 + i * 1000 : 1000 + i * 37);
        files["mod/d" + std::to_string(i % 4) + "/sub" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin"] =
            Pseudorandom(size, static_cast<unsigned>(i));
    }
    return files;
}

struct Installed {
    InstallResult result;
    std::string out;
    Files tree;                        // available_addons, empty folders included
    std::vector<ManifestFile> record;  // the manifest of entry "m"
};

Installed InstallWith(const std::string& archive, unsigned writers, ExtractProgress* progress = nullptr,
                      const std::atomic<bool>* cancel = nullptr, std::function<void(int)> on_entry = {}) {
    InstallOptions options;
    options.writers = writers;
    options.entry_id = "m";
    options.progress = progress;
    options.cancel = cancel;
    options.on_entry = std::move(on_entry);
    testing::internal::CaptureStdout();
    Installed r;
    r.result = InstallArchives({archive}, options);
    r.out = testing::internal::GetCapturedStdout();
    r.tree = ReadTree("available_addons", true);
    for (InstallManifest& m : ReadAllManifests())
        if (m.id == "m") r.record = std::move(m.files);
    std::sort(r.record.begin(), r.record.end(), [](const ManifestFile& a, const ManifestFile& b) { return a.path < b.path; });
    return r;
}

class InstallWritersTest : public ::testing::Test {
protected:
    TempGameFolder game;
};

// The runs are contiguous, begin at 0, and split by size and count.
TEST(SplitIntoRuns, BalancesTheRunsBySize) {
    auto entries = [](std::vector<int64_t> sizes) {
        std::vector<PlannedEntry> v;
        for (int64_t s : sizes) v.push_back(PlannedEntry{"n", "n", false, s});
        return v;
    };
    const int64_t mb = 1 << 20;
    struct Case {
        const char* what;
        std::vector<int64_t> sizes;
        size_t writers;
        std::vector<size_t> starts;
    };
    const Case cases[] = {
        {"nothing to split", {}, 2, {}},
        {"one writer", {mb, mb, mb}, 1, {0}},
        {"equal sizes in halves", {mb, mb, mb, mb}, 2, {0, 2}},
        {"equal sizes in thirds", {mb, mb, mb, mb, mb, mb}, 3, {0, 2, 4}},
        {"one large file first", {40 * mb, 0, 10, 10, 10, 10}, 2, {0, 1}},
        {"one large file last", {10, 10, 10, 10, 40 * mb}, 2, {0, 4}},
        {"more writers than entries", {mb, mb}, 5, {0, 1}},
        {"a writer is asked for none", {mb, mb}, 0, {0}},
        {"many small files count by their number", std::vector<int64_t>(1000, 0), 2, {0, 500}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(SplitIntoRuns(entries(c.sizes), c.writers), c.starts);
    }
}

TEST(WriterCount, OneWriterForASmallArchiveUnlessAskedForMore) {
    std::vector<PlannedEntry> small(10, PlannedEntry{"n", "n", false, 1000});
    std::vector<PlannedEntry> large(100, PlannedEntry{"n", "n", false, 10 << 20});
    InstallOptions options;
    EXPECT_EQ(WriterCount(options, small), 1u);
    EXPECT_EQ(WriterCount(options, large), std::max(1u, std::thread::hardware_concurrency()));
    options.writers = 3;
    EXPECT_EQ(WriterCount(options, small), 3u);
}

// Archives of several tools, installed by one writer and by several: the
// same files, byte for byte, and the same manifest.
TEST_F(InstallWritersTest, SeveralWritersWriteWhatOneWrites) {
    const Files source = ModTree();
    TempDir work;
    WriteTree(work.path() / "src", source);
    fs::create_directories(work.path() / "src/mod/empty_folder");
    struct Case {
        const char* what;
        const char* tool;
        const char* make;  // run in the source folder; $OUT is the archive
    };
    const Case cases[] = {
        {"Info-ZIP deflate", "zip", "zip -qr \"$OUT\" mod"},
        {"Info-ZIP stored", "zip", "zip -qr0 \"$OUT\" mod"},
        {"7z LZMA", "7z", "7z a -bd -tzip -mm=LZMA \"$OUT\" mod >/dev/null"},
        {"bsdtar zip", "bsdtar", "bsdtar -a -cf \"$OUT\" mod"},
        {"Python deflate", "python3",
         "python3 -c \"import zipfile,os,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.ZIP_DEFLATED);"
         "[z.write(os.path.join(d,f)) for d,ds,fs in os.walk('mod') for f in fs+ds]; z.close()\" \"$OUT\""},
    };
    std::vector<std::pair<std::string, std::string>> archives;  // what, path
    for (const Case& c : cases) {
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << "missing " << c.tool << " for " << c.what << " (scripts/setup installs it)";
            continue;
        }
        const fs::path out = work.path() / (std::to_string(archives.size()) + ".zip");
        const std::string cmd = "cd '" + (work.path() / "src").string() + "' && OUT='" + out.string() + "' && " + c.make;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
        archives.emplace_back(c.what, out.string());
    }
    // The launcher's own writer: zstd and xz entries among stored ones.
    {
        std::vector<ZipWriterEntry> entries;
        const uint16_t methods[] = {kZipZstd, kZipXz, kZipStored, kZipDeflate};
        int i = 0;
        for (const auto& [path, data] : source) entries.push_back({path, data, methods[i++ % 4]});
        entries.push_back({"mod/empty_folder/", ""});
        const fs::path out = work.path() / "own.zip";
        ASSERT_TRUE(WriteTestZip(out.string(), entries));
        archives.emplace_back("zstd, xz, stored and deflate", out.string());
    }
    Files want = source;
    want["mod/empty_folder/"] = "";
    for (const auto& [what, path] : archives) {
        SCOPED_TRACE(what);
        std::vector<Installed> runs;
        for (const unsigned writers : {1u, 2u, 3u, 7u}) {
            SCOPED_TRACE(writers);
            fs::remove_all("available_addons");
            fs::copy_file(path, "mod.zip", fs::copy_options::overwrite_existing);
            runs.push_back(InstallWith("mod.zip", writers));
            ASSERT_TRUE(runs.back().result.ok) << runs.back().out;
            EXPECT_EQ(runs.back().tree, want);
            EXPECT_EQ(runs.back().record.size(), source.size());
            EXPECT_EQ(runs.back().record, runs.front().record);
        }
    }
}

// A fault that shows only in one writer's data, early or late in the
// archive: the first failure stops the other writer, and nothing of the run
// is left (the mod installed before stays as it was, the archive stays).
TEST_F(InstallWritersTest, AFailureInOneWritersRunLeavesNothing) {
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back({"m/f" + std::to_string(i) + ".bin", Pseudorandom(20000, static_cast<unsigned>(i)), kZipStored});
    const std::string bytes = ZipBytes(entries);
    const std::optional<ZipDirectory> directory = ReadZipDirectory(bytes);
    ASSERT_TRUE(directory);
    game.Write("available_addons/m/f3.bin", "the installed version");
    struct Case {
        const char* what;
        size_t damaged;
    };
    const Case cases[] = {{"the first entry (first writer)", 0}, {"the last entry (last writer)", 39},
                          {"the first entry of the second writer's run", 20}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Flip a byte in the middle of the entry's data: its checksum fails.
        std::string damaged = bytes;
        const ZipDirectoryEntry& e = directory->entries[c.damaged];
        damaged[e.offset + 30 + e.name.size() + 10000] ^= 0x55;
        std::ofstream("mod.zip", std::ios::binary) << damaged;
        const Files before = ReadTree(game.path(), true);
        const Installed r = InstallWith("mod.zip", 2);
        EXPECT_FALSE(r.result.ok);
        EXPECT_FALSE(r.result.cancelled);
        EXPECT_EQ(ReasonWords(r.result.reason), "damaged archive");
        EXPECT_NE(r.out.find("reading zip file\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("Installation cancelled"), std::string::npos) << r.out;
        EXPECT_EQ(ReadTree(game.path(), true), before);
        EXPECT_TRUE(Hidden("available_addons").empty());
    }
}

// The player's cancel from another thread while both writers are busy: the
// run ends cancelled and leaves nothing.
TEST_F(InstallWritersTest, CancelFromAnotherThreadWhileSeveralWriteLeavesNothing) {
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 120; ++i)
        entries.push_back({"m/f" + std::to_string(i) + ".bin", Pseudorandom(40000, static_cast<unsigned>(i)), kZipDeflate});
    ASSERT_TRUE(WriteTestZip("mod.zip", entries));
    game.Write("available_addons/m/old.txt", "kept while cancelled");
    const Files before = ReadTree(game.path(), true);
    std::atomic<bool> cancel{false}, held{false}, pressed{false}, run_over{false};
    // The tenth entry begun waits until the player has pressed cancel, so
    // the press lands while the writers are at work however busy the
    // machine is; the other writer goes on meanwhile.
    auto on_entry = [&](int entry) {
        if (entry != 10) return;
        held = true;
        while (!pressed) std::this_thread::sleep_for(std::chrono::microseconds(200));
    };
    std::thread player([&] {
        while (!held && !run_over) std::this_thread::sleep_for(std::chrono::microseconds(200));
        cancel = true;
        pressed = true;
    });
    std::atomic<int> current{0}, count{0};
    ExtractProgress progress{&current, &count, {}};
    const Installed r = InstallWith("mod.zip", 2, &progress, &cancel, on_entry);
    run_over = true;
    player.join();
    EXPECT_TRUE(held.load()) << "the run never reached its tenth entry";
    EXPECT_FALSE(r.result.ok);
    EXPECT_TRUE(r.result.cancelled);
    EXPECT_EQ(ReasonWords(r.result.reason), "cancelled");
    EXPECT_LT(current.load(), 120) << "the run went on to the end";
    EXPECT_EQ(ReadTree(game.path(), true), before);
    EXPECT_TRUE(fs::exists("mod.zip"));
}

// Every call of `changed` sees counters at least as high as the call before,
// with writers racing; at the end every entry and byte is counted.
TEST_F(InstallWritersTest, ProgressNeverGoesBackWithSeveralWriters) {
    std::vector<ZipWriterEntry> entries;
    long long total = 0;
    for (int i = 0; i < 300; ++i) {
        std::string data = Pseudorandom(static_cast<size_t>(i % 9) * 9000, static_cast<unsigned>(i));
        total += static_cast<long long>(data.size());
        entries.push_back({"m/d" + std::to_string(i % 5) + "/f" + std::to_string(i), std::move(data),
                           i % 2 ? kZipDeflate : kZipStored});
    }
    ASSERT_TRUE(WriteTestZip("mod.zip", entries));
    std::atomic<int> current{-1}, count{-1};
    std::atomic<long long> bytes{-1}, bytes_total{-1};
    struct Seen {
        int entry;
        long long bytes;
    };
    std::vector<Seen> seen;  // `changed` is called one call at a time
    ExtractProgress progress{&current, &count, [&] { seen.push_back({current.load(), bytes.load()}); }, &bytes,
                             &bytes_total};
    const Installed r = InstallWith("mod.zip", 3, &progress);
    ASSERT_TRUE(r.result.ok) << r.out;
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) {
        ASSERT_GE(seen[i].entry, seen[i - 1].entry) << "call " << i;
        ASSERT_GE(seen[i].bytes, seen[i - 1].bytes) << "call " << i;
    }
    EXPECT_EQ(seen.back().entry, 300);
    EXPECT_EQ(seen.back().bytes, total);
    EXPECT_EQ(current.load(), 300);
    EXPECT_EQ(count.load(), 300);
    EXPECT_EQ(bytes.load(), total);
    EXPECT_EQ(bytes_total.load(), total);
}

// The writers run below the frame thread (the process's main thread), and a
// caller already there, a download's task, does not push them further down.
TEST_F(InstallWritersTest, WritersRunBelowTheFrameThread) {
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 8; ++i) entries.push_back({"m/f" + std::to_string(i), "data"});
    const int main_nice = getpriority(PRIO_PROCESS, static_cast<id_t>(getpid()));
    const int background = std::min(main_nice + kBackgroundNice, 19);
    for (const bool caller_lowered : {false, true}) {
        SCOPED_TRACE(caller_lowered ? "called from a background task" : "called from the main thread");
        ASSERT_TRUE(WriteTestZip("mod.zip", entries));
        std::mutex mutex;
        std::vector<int> nices;
        auto on_entry = [&](int) {
            std::lock_guard lock(mutex);
            nices.push_back(ThisThreadNice());
        };
        Installed r;
        std::thread caller([&] {
            if (caller_lowered) LowerThisThreadPriority();
            r = InstallWith("mod.zip", 2, nullptr, nullptr, on_entry);
        });
        caller.join();
        ASSERT_TRUE(r.result.ok) << r.out;
        ASSERT_EQ(nices.size(), 8u);
        for (int nice : nices) EXPECT_EQ(nice, background);
    }
}

}  // namespace
