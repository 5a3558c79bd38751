/*
 * Tests the mod archive code against real zip files: ExtractArchive for a single archive, and
 * InstallArchives for a set. Extract and Install capture standard output, so each diagnostic line
 * can be compared exactly. Every test gets a fresh TempGameFolder whose available_addons is the
 * target, and the tests' relative paths resolve inside that game folder. Snapshot reads a whole
 * tree into a path-to-contents map so that Differences can name what changed. Archives come either
 * from WriteTestZip, which can set sizes, flags, modes and names ordinary tools would not write,
 * or from Info-ZIP, 7z and Python.
 */
#include "mods/archive.h"
#include "mods/installed_mods.h"
#include "platform/paths.h"
#include "support/extract_archive.h"
#include "support/game_folder.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <fcntl.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;

namespace {

// -----------------------------------------------------------------------------
// Helpers
// -----------------------------------------------------------------------------
bool HaveTool(const std::string& name) { return std::system(("command -v " + name + " >/dev/null 2>&1").c_str()) == 0; }

// Output is discarded and the raw std::system status is returned, so the tests only compare it
// with 0 for success.
int Shell(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

// Uses the absolute interpreter path when it exists, which bypasses any wrapper found first on
// PATH.
std::string Python() { return fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3"; }

// Single quotes keep spaces in temporary paths together as one shell word.
std::string Quote(const fs::path& p) { return "'" + p.string() + "'"; }

// Relative path -> contents ("/" for folders) of everything below root.
std::map<std::string, std::string> Snapshot(const fs::path& root) {
    std::map<std::string, std::string> tree;
    // A missing root gives an empty map, so a tree that was never created compares equal to an
    // empty expectation.
    if (!fs::exists(root)) return tree;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // generic_string keeps '/' separators, so keys match the expected maps written in the
        // tests.
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_directory()) {
            tree[rel] = "/";
        } else {
            std::ifstream in(e.path(), std::ios::binary);
            std::ostringstream data;  // whole-buffer copy: archives of tens of megabytes are read here
            data << in.rdbuf();
            tree[rel] = data.str();
        }
    }
    return tree;
}

// Deterministic for a given seed. About one byte in seven is a full random byte and the rest are
// 'a' to 'd', so the data compresses without shrinking to nothing.
std::string Pseudorandom(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(rng() % 7 == 0 ? rng() : 'a' + rng() % 4);  // some repetition, some noise
    return s;
}

// A mod tree with a text file, a binary file, an empty file and an empty folder.
void WriteSourceTree(const fs::path& root) {
    fs::create_directories(root / "mymod/gamedata/textures");
    fs::create_directories(root / "mymod/empty_folder");
    std::ofstream(root / "mymod/readme.txt") << "A mod for the tests.\r\nSecond line.\n";
    std::ofstream(root / "mymod/gamedata/textures/tex.dds", std::ios::binary) << Pseudorandom(80000, 7);
    // Opening the stream and dropping it at once creates the empty file.
    std::ofstream(root / "mymod/gamedata/empty.ltx");
}

// The paths where two snapshots differ, for a readable failure message.
std::string Differences(const std::map<std::string, std::string>& got, const std::map<std::string, std::string>& want) {
    // An empty result means the snapshots are equal. Each line marks a path as missing, differs,
    // or extra, where extra means it exists only in got.
    std::string diff;
    for (const auto& [path, data] : want) {
        auto it = got.find(path);
        if (it == got.end()) diff += "missing " + path + "\n";
        else if (it->second != data) diff += "differs " + path + "\n";
    }
    for (const auto& [path, data] : got)
        if (!want.count(path)) diff += "extra " + path + "\n";
    return diff;
}

struct ExtractResult {
    bool ok;
    std::string out;  // standard output of the call
};

// The output is collected before returning, so every CaptureStdout is ended by its
// GetCapturedStdout.
ExtractResult Extract(const std::string& archive, ExtractProgress* progress = nullptr) {
    testing::internal::CaptureStdout();
    const bool ok = ExtractArchive(archive, progress);
    return {ok, testing::internal::GetCapturedStdout()};
}

struct InstallRun {
    InstallResult result;
    std::string out;  // standard output of the call
};

// An empty reserve leaves the installer's own reserve in force; only the disk tests pass explicit
// values.
InstallRun Install(const std::vector<std::string>& archives, const std::atomic<bool>* cancel = nullptr,
                   ExtractProgress* progress = nullptr, std::optional<uint64_t> reserve = std::nullopt) {
    testing::internal::CaptureStdout();
    InstallOptions options;
    options.cancel = cancel;
    options.progress = progress;
    options.reserve_bytes = reserve;
    InstallResult result = InstallArchives(archives, options);
    return {std::move(result), testing::internal::GetCapturedStdout()};
}

// game is created anew for each test; Addons is its available_addons folder, where the installer
// writes.
class ArchiveTest : public ::testing::Test {
protected:
    fs::path Addons() const { return game.path() / "available_addons"; }
    TempGameFolder game;
};

// -----------------------------------------------------------------------------
// Archives from independent tools, compared with their own extraction
// -----------------------------------------------------------------------------
struct ToolCase {
    const char* what;
    const char* tool;      // needed on PATH
    const char* make;      // shell command run in the source folder; $OUT is the archive
    const char* reference; // shell command extracting $OUT into $REF
};

// Each tool builds an archive of one source tree, and a reference tool extracts it.
// ExtractArchive's result must match that reference byte for byte, the archive must be deleted,
// and the binary file must get its own Extracting line.
TEST_F(ArchiveTest, ExtractsLikeTheReferenceTools) {
    // Debian's interpreter: a version manager's shim on PATH may take seconds to start.
    const char* kPython = "$PY -c \"import zipfile,os,sys; z=zipfile.ZipFile(sys.argv[1],'w',zipfile.%s);"
                          "[z.write(os.path.join(d,f)) for d,ds,fs in os.walk('mymod') for f in fs+ds]; z.close()\" $OUT";
    // Fills kPython's %s with a zipfile compression constant, for example ZIP_LZMA, and keeps the
    // text in a static vector for the case table.
    auto python = [&](const char* method) {
        static std::vector<std::string> keep;
        char buf[512];
        std::snprintf(buf, sizeof buf, kPython, method);
        keep.push_back(buf);
        return keep.back().c_str();
    };
    const ToolCase cases[] = {
        {"Info-ZIP deflate", "zip", "zip -qr $OUT mymod", "unzip -q $OUT -d $REF"},
        {"Info-ZIP stored", "zip", "zip -qr0 $OUT mymod", "unzip -q $OUT -d $REF"},
        {"Info-ZIP bzip2", "zip", "zip -qr -Z bzip2 $OUT mymod", "unzip -q $OUT -d $REF"},
        {"Python deflate", "python3", python("ZIP_DEFLATED"), "unzip -q $OUT -d $REF"},
        {"Python bzip2", "python3", python("ZIP_BZIP2"), "unzip -q $OUT -d $REF"},
        {"Python LZMA", "python3", python("ZIP_LZMA"), "7z x -y -o$REF $OUT"},
        {"7z deflate64-free zip", "7z", "7z a -tzip -mx=9 $OUT mymod", "7z x -y -o$REF $OUT"},
    };
    TempDir work;
    WriteSourceTree(work.path() / "src");
    int n = 0;
    for (const ToolCase& c : cases) {
        SCOPED_TRACE(c.what);
        // The reference tool is the first word of its command, for example 7z in "7z x -y ...". A
        // missing tool counts as a failure, not a skip.
        if (!HaveTool(c.tool) || !HaveTool(std::string(c.reference).substr(0, std::string(c.reference).find(' ')))) {
            ADD_FAILURE() << "missing tool for " << c.what << " (scripts/setup installs it)";
            continue;
        }
        // The archive lies in the game folder because Extract is given its bare file name. Each
        // case gets a distinct number for its archive and its reference folder.
        const fs::path archive = game.path() / ("case" + std::to_string(n) + ".zip");
        const fs::path ref = work.path() / ("ref" + std::to_string(n++));
        // The variables are set before the command, followed by ';', so $OUT, $REF and $PY expand
        // in both the make and reference commands.
        const std::string env = "OUT=" + Quote(archive) + " REF=" + Quote(ref) + " PY=" + Python() + "; ";
        ASSERT_EQ(Shell("cd " + Quote(work.path() / "src") + " && " + env + c.make), 0);
        ASSERT_EQ(Shell(env + c.reference), 0);

        std::error_code ec;
        // Emptying available_addons between cases lets each snapshot hold only this archive's
        // files.
        fs::remove_all(Addons(), ec);
        const ExtractResult r = Extract(archive.filename().string());
        EXPECT_TRUE(r.ok) << r.out;
        EXPECT_FALSE(fs::exists(archive)) << "a complete extraction deletes the archive";
        EXPECT_EQ(Differences(Snapshot(Addons()), Snapshot(ref)), "");
        EXPECT_NE(r.out.find("Extracting: available_addons/mymod/gamedata/textures/tex.dds\n"), std::string::npos)
            << r.out;
    }
}

TEST_F(ArchiveTest, ZstdAndXzEntriesMatchTheOriginalBytes) {
    const std::string big = Pseudorandom(90000, 3);  // more than one 64 KiB block
    // Covers zstd, xz, an empty zstd entry and a stored entry. The xz data starts 1000 bytes in,
    // so the two large entries differ.
    ASSERT_TRUE(WriteTestZip("packed.zip", {{"m/z.bin", big, kZipZstd},
                                            {"m/x.bin", big.substr(1000), kZipXz},
                                            {"m/empty_zstd", "", kZipZstd},
                                            {"m/s.txt", "stored", kZipStored}}));
    const ExtractResult r = Extract("packed.zip");
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(game.Read("available_addons/m/z.bin"), big);
    EXPECT_EQ(game.Read("available_addons/m/x.bin"), big.substr(1000));
    EXPECT_TRUE(fs::exists(Addons() / "m/empty_zstd"));
    EXPECT_EQ(game.Read("available_addons/m/s.txt"), "stored");
}

// -----------------------------------------------------------------------------
// The edge cases of installation
// -----------------------------------------------------------------------------
TEST_F(ArchiveTest, ThreeEntriesLeaveTheCountersAtThreeOfThree) {
    // The folder entry counts toward the progress but prints no Extracting line. The counters
    // start at -5, so a value that was never written would show.
    ASSERT_TRUE(WriteTestZip("three.zip", {{"m/", ""}, {"m/a.txt", "a"}, {"m/b.txt", "b"}}));
    std::atomic<int> current{-5}, count{-5};
    ExtractProgress progress{&current, &count, {}};
    const ExtractResult r = Extract("three.zip", &progress);
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(current.load(), 3);
    EXPECT_EQ(count.load(), 3);
    EXPECT_EQ(r.out, "Extracting: available_addons/m/a.txt\nExtracting: available_addons/m/b.txt\n");
}

TEST_F(ArchiveTest, EmptyArchiveSucceedsAndRebuildsTheList) {
    fs::create_directories(Addons() / "already_there");
    // An archive with no entries prints nothing and is deleted, and installed_mods is rebuilt from
    // what is already on disk.
    ASSERT_TRUE(WriteTestZip("empty.zip", {}));
    const ExtractResult r = Extract("empty.zip");
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists("empty.zip"));
    ASSERT_EQ(installed_mods.size(), 1u);
    EXPECT_EQ(installed_mods[0].name, "already_there");
}

TEST_F(ArchiveTest, FoldersAreCreatedOnDemandAndBackslashesSeparate) {
    // There are no folder entries at all, and one name uses backslashes, which must act as
    // separators.
    ASSERT_TRUE(WriteTestZip("nodirs.zip", {{"m/deep/er/a.txt", "a"}, {"m\\win\\b.txt", "b"}}));
    const ExtractResult r = Extract("nodirs.zip");
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(game.Read("available_addons/m/deep/er/a.txt"), "a");
    EXPECT_EQ(game.Read("available_addons/m/win/b.txt"), "b");
}

TEST_F(ArchiveTest, LongAndUtf8NamesAreKeptWhole) {
    // Components of 200, 200 and 150 characters: each one is under NAME_MAX, about 550 characters
    // in all.
    const std::string long_name = "m/" + std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(150, 'f');
    const std::string utf8 = "m/\xd0\x9f\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82.txt";  // "Привет.txt"
    ZipWriterEntry flagged{utf8, "hi", kZipStored};
    flagged.utf8_name = true;
    const std::string oem = "m/\xa2\xae\xa4\xa0.txt";  // not flagged: an old code page, kept as bytes
    ASSERT_TRUE(WriteTestZip("names.zip", {{long_name, "long"}, flagged, {oem, "raw"}}));
    const ExtractResult r = Extract("names.zip");
    EXPECT_TRUE(r.ok) << r.out;
    EXPECT_EQ(game.Read("available_addons/" + long_name), "long");
    EXPECT_EQ(game.Read("available_addons/" + utf8), "hi");
    EXPECT_EQ(game.Read("available_addons/" + oem), "raw");
}

TEST_F(ArchiveTest, ExistingFilesAreReplacedAndExtraFilesKept) {
    // The old file is longer than the new one, so reading back exactly "new" shows the file was
    // truncated, not overwritten in place.
    game.Write("available_addons/m/a.txt", "old version, longer than the new one");
    game.Write("available_addons/m/extra.txt", "kept");
    ASSERT_TRUE(WriteTestZip("update.zip", {{"m/a.txt", "new"}}));
    EXPECT_TRUE(Extract("update.zip").ok);
    EXPECT_EQ(game.Read("available_addons/m/a.txt"), "new");
    EXPECT_EQ(game.Read("available_addons/m/extra.txt"), "kept");
}

TEST_F(ArchiveTest, NotAZipIsLeftAlone) {
    // A text file and an empty file, each passed as an archive would be: both must be reported and
    // left byte for byte as they were.
    for (const char* content : {"[mods]\nsome = text\n", ""}) {
        game.Write("mods_descr.ini", content);
        const ExtractResult r = Extract("mods_descr.ini");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "Cannot open zip file mods_descr.ini\n");
        EXPECT_EQ(game.Read("mods_descr.ini"), content);
    }
    EXPECT_EQ(Extract("missing.zip").out, "Cannot open zip file missing.zip\n");
}

TEST_F(ArchiveTest, EncryptedEntryCannotBeOpened) {
    if (!HaveTool("zip")) GTEST_SKIP() << "zip not installed";
    game.Write("src/m/secret.txt", "secret");
    // zip -P writes a password-protected entry; the extraction fails on it and keeps the archive.
    ASSERT_EQ(Shell("cd src && zip -q -P pw ../enc.zip m/secret.txt"), 0);
    const ExtractResult r = Extract("enc.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "Could not open file m/secret.txt in zip\n");
    EXPECT_TRUE(fs::exists("enc.zip"));
    EXPECT_FALSE(fs::exists(Addons() / "m/secret.txt"));
}

TEST_F(ArchiveTest, DamagedDataIsAReadErrorNotASuccess) {
    // The entry is stored, so file offset 300000 falls inside its 400000 data bytes and the CRC
    // check fails.
    const std::string data = Pseudorandom(400000, 11);
    ASSERT_TRUE(WriteTestZip("bad.zip", {{"m/a.bin", data, kZipStored}}));
    // Flip a byte far into the stored data: the checksum no longer matches.
    {
        std::fstream f("bad.zip", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(300000);
        f.put('\x01');
    }
    const ExtractResult r = Extract("bad.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.out.find("reading zip file\n"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists("bad.zip"));
}

TEST_F(ArchiveTest, UndeletableArchiveStillSucceedsWithAWarning) {
    fs::create_directories("kept");
    ASSERT_TRUE(WriteTestZip("kept/ro.zip", {{"m/a.txt", "a"}}));
    // Root deletes from read-only folders; the immutable flag stops it instead.
    bool immutable = false;
    // Root ignores folder permissions, so as root the archive gets the immutable flag. Otherwise
    // the folder loses its write permission, so deleting the archive fails.
    if (geteuid() == 0) {
        const int fd = open("kept/ro.zip", O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            immutable = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        if (fd >= 0) close(fd);
        if (!immutable) GTEST_SKIP() << "cannot make a file undeletable here";
    } else {
        fs::permissions("kept", fs::perms::owner_read | fs::perms::owner_exec);
    }
    const ExtractResult r = Extract("kept/ro.zip");
    EXPECT_TRUE(r.ok);
    EXPECT_NE(r.out.find("Warning: Could not delete archive file kept/ro.zip\n"), std::string::npos) << r.out;
    EXPECT_EQ(game.Read("available_addons/m/a.txt"), "a");
    // Clearing the flag again lets the temporary game folder be removed after the test.
    if (immutable) {
        const int fd = open("kept/ro.zip", O_RDONLY);
        int flags = 0;
        ioctl(fd, FS_IOC_GETFLAGS, &flags);
        flags &= ~FS_IMMUTABLE_FL;
        ioctl(fd, FS_IOC_SETFLAGS, &flags);
        close(fd);
    }
}

// -----------------------------------------------------------------------------
// Hostile archives change nothing outside available_addons (nor inside it)
// -----------------------------------------------------------------------------
TEST_F(ArchiveTest, HostileArchivesAreRefusedWhole) {
    // Each case pairs a harmless entry with a hostile one. The whole archive must be refused and
    // the game folder snapshot must stay the same, so not even the harmless entry is written.
    const std::string outside_abs = (game.path() / "abs_target.txt").string();
    struct Case {
        std::string what;
        std::vector<ZipWriterEntry> entries;
        std::string reported;
    };
    // Mode 0120777 marks the entry as a symbolic link; its content, "../../", is the link's
    // target.
    ZipWriterEntry link{"m/link", "../../", kZipStored, 0120777};
    const std::vector<Case> cases = {
        {"parent step", {{"m/ok.txt", "ok"}, {"../x.txt", "evil"}}, "../x.txt"},
        {"parent step inside", {{"m/ok.txt", "ok"}, {"a/../../x.txt", "evil"}}, "a/../../x.txt"},
        // libarchive hands names written with backslashes back with slashes.
        {"backslash parent step", {{"m/ok.txt", "ok"}, {"m\\..\\..\\x.txt", "evil"}}, "m/../../x.txt"},
        {"absolute", {{"m/ok.txt", "ok"}, {outside_abs, "evil"}}, outside_abs},
        {"drive name", {{"m/ok.txt", "ok"}, {"C:\\x.txt", "evil"}}, "C:/x.txt"},
        {"link then a file through it", {{"m/ok.txt", "ok"}, link, {"m/link/x.txt", "evil"}}, "m/link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(Addons(), ec);
        fs::create_directories(Addons());
        const auto before = Snapshot(game.path());
        // The archive lies beside the game folder, the same level where a parent step would drop
        // x.txt, which is checked below.
        ASSERT_TRUE(WriteTestZip("../hostile.zip", c.entries));  // beside the game folder
        const ExtractResult r = Extract("../hostile.zip");
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.out, "Unsafe path in archive: " + c.reported + "\n");
        EXPECT_TRUE(fs::exists("../hostile.zip")) << "a refused archive is kept";
        EXPECT_EQ(Differences(Snapshot(game.path()), before), "");
        EXPECT_FALSE(fs::exists(game.path().parent_path() / "x.txt"));
        fs::remove("../hostile.zip", ec);
    }
}

TEST_F(ArchiveTest, LinkAlreadyOnDiskIsNotWrittenThrough) {
    TempDir outside;
    fs::create_directories(Addons() / "m");
    // Here the link is already on disk, not in the archive; following it would put x.txt into
    // outside.
    fs::create_directory_symlink(outside.path(), Addons() / "m/link");
    ASSERT_TRUE(WriteTestZip("through.zip", {{"m/link/x.txt", "evil"}}));
    const ExtractResult r = Extract("through.zip");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, "Unsafe path in archive: m/link/x.txt\n");
    EXPECT_TRUE(fs::is_empty(outside.path()));
}

// Backslashes count as separators and a trailing separator is accepted. Folders that already exist
// count as success, and a file on the path makes the call fail.
TEST(MakeDirectoryPath, CreatesEveryFolderOnThePath) {
    TempGameFolder game;
    EXPECT_TRUE(MakeDirectoryPath("a/b\\c/"));
    EXPECT_TRUE(fs::is_directory("a/b/c"));
    EXPECT_TRUE(MakeDirectoryPath("a/b/c"));  // all there already
    game.Write("file", "x");
    EXPECT_FALSE(MakeDirectoryPath("file/sub"));
}

// -----------------------------------------------------------------------------
// Installing a set: staging folder, refusal in the first pass, late failures
// -----------------------------------------------------------------------------
class InstallTest : public ArchiveTest {
protected:
    // A failed or cancelled run leaves the game folder as it was, the archives
    // included, and no staging folder behind.
    void ExpectNothingChanged(const std::map<std::string, std::string>& before) {
        // The snapshot covers the whole game folder, so leftover archives, staging folders or
        // written files all show up as differences.
        EXPECT_EQ(Differences(Snapshot(game.path()), before), "");
    }
};

// Each case follows a valid first entry. The refusal must come while checking, before any writing,
// so there is no Extracting line and exactly one diagnostic line.
TEST_F(InstallTest, UnwritableEntriesAreRefusedBeforeAnythingIsWritten) {
    // NAME_MAX + 1 characters is one over the limit for a single component. long_path grows by 201
    // characters at a time until it reaches PATH_MAX.
    const std::string long_part(NAME_MAX + 1, 'n');
    std::string long_path = "m";
    while (long_path.size() < PATH_MAX) long_path += "/" + std::string(200, 'p');
    // Builds a data-less entry whose mode carries the given file type, such as S_IFCHR.
    auto typed = [](const char* name, uint32_t mode) { return ZipWriterEntry{name, "", kZipStored, mode}; };
    ZipWriterEntry encrypted{"m/secret.txt", "not really secret", kZipStored};
    encrypted.encrypted_flag = true;
    ZipWriterEntry lying_stored{"m/stored.bin", "0123456789", kZipStored};
    // The header claims 1000 bytes, but the stored data is 10.
    lying_stored.declared_size = 1000;
    ZipWriterEntry two_names{"m/shown.txt", "x", kZipStored};
    // The local header gives a different name from the central directory entry.
    two_names.local_name = "m/hidden.ltx";
    struct Case {
        const char* what;
        std::vector<ZipWriterEntry> entries;
        const char* reason;
        std::string line;  // the diagnostic, up to its end
    };
    const std::vector<Case> cases = {
        {"component longer than NAME_MAX", {{"m/" + long_part + "/a.txt", "x"}}, "unsafe path in archive",
         "Unsafe path in archive: m/" + long_part + "/a.txt (name too long)\n"},
        {"path longer than PATH_MAX", {{long_path, "x"}}, "unsafe path in archive", "(path too long)\n"},
        {"entry named .", {{".", "x"}}, "unsafe path in archive", "Unsafe path in archive: . (entry named .)\n"},
        {"dot component", {{"m/./a.txt", "x"}}, "unsafe path in archive", "m/./a.txt (entry named .)\n"},
        {"empty component", {{"m//a.txt", "x"}}, "unsafe path in archive", "m//a.txt (empty folder name)\n"},
        {"NUL in a name", {{std::string("m/evil.txt\0.ltx", 15), "x"}}, "unsafe path in archive",
         "Unsafe path in archive: m/evil.txt (name with a NUL)\n"},
        {"file, then a folder on its path", {{"m/a", "x"}, {"m/a/b.txt", "y"}}, "conflicting names in archive",
         "Conflicting names in archive: m/a and m/a/b.txt (a folder and a file on one path)\n"},
        {"folder entry, then a file of its name", {{"m/a/", ""}, {"m/a", "y"}}, "conflicting names in archive",
         "(a folder and a file on one path)\n"},
        {"two entries on one path", {{"m/a.txt", "1"}, {"m/a.txt", "2"}}, "conflicting names in archive",
         "Conflicting names in archive: m/a.txt and m/a.txt (two entries on one path)\n"},
        {"files differing only in case", {{"a/X.ltx", "1"}, {"a/x.ltx", "2"}}, "conflicting names in archive",
         "Conflicting names in archive: a/X.ltx and a/x.ltx (names differ only in case)\n"},
        {"encrypted entry", {encrypted}, "encrypted archive", "Could not open file m/secret.txt in zip\n"},
        {"character device", {typed("m/tty", S_IFCHR | 0644)}, "unsupported entry in archive",
         "Unsupported entry in archive: m/tty (not a file or folder)\n"},
        {"block device", {typed("m/disk", S_IFBLK | 0644)}, "unsupported entry in archive", "m/disk"},
        {"FIFO", {typed("m/pipe", S_IFIFO | 0644)}, "unsupported entry in archive", "m/pipe"},
        {"socket", {typed("m/sock", S_IFSOCK | 0644)}, "unsupported entry in archive", "m/sock"},
        {"stored entry whose sizes disagree", {lying_stored}, "damaged archive",
         "Wrong size in archive: m/stored.bin\n"},
        {"local header naming another file than the directory", {two_names}, "damaged archive",
         "Could not read file info: m/shown.txt\n"},
    };
    // A mod that is already installed; the unchanged snapshot shows that a refusal leaves it
    // alone.
    fs::create_directories(Addons() / "other_mod");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<ZipWriterEntry> entries = {{"m/first.txt", "written first if anything is"}};
        entries.insert(entries.end(), c.entries.begin(), c.entries.end());
        ASSERT_TRUE(WriteTestZip("hostile.zip", entries));
        const auto before = Snapshot(game.path());
        const InstallRun r = Install({"hostile.zip"});
        EXPECT_FALSE(r.result.ok);
        EXPECT_FALSE(r.result.cancelled);
        EXPECT_EQ(ReasonWords(r.result.reason), c.reason);
        EXPECT_EQ(r.out.find("Extracting:"), std::string::npos) << "refused only while writing:\n" << r.out;
        // Counting newlines checks that the one diagnostic is the only output.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        ExpectNothingChanged(before);
    }
}

// The same refusals for archives that ordinary tools made from real folders.
TEST_F(InstallTest, ToolMadeArchivesWithClashesAreRefused) {
    // Linux keeps X.ltx and x.ltx apart, so the tools store both spellings in one archive.
    TempDir src;
    fs::create_directories(src.path() / "a");
    std::ofstream(src.path() / "a/X.ltx") << "upper";
    std::ofstream(src.path() / "a/x.ltx") << "lower";
    ASSERT_EQ(mkfifo((src.path() / "a/pipe").c_str(), 0644), 0);
    const std::string cd = "cd " + Quote(src.path()) + " && ";
    // The Python prefix opens a zip at sys.argv[1]; each case appends its writes, the close call,
    // and $OUT as that argument.
    const std::string py = Python() + " -c \"import zipfile,sys; z=zipfile.ZipFile(sys.argv[1],'w');";
    struct Case {
        const char* what;
        const char* tool;
        std::string make;  // $OUT is the archive
        const char* reason;
    };
    const Case cases[] = {
        {"Info-ZIP, two spellings", "zip", "zip -q $OUT a/X.ltx a/x.ltx", "conflicting names in archive"},
        {"7z, two spellings", "7z", "7z a -tzip $OUT a/X.ltx a/x.ltx", "conflicting names in archive"},
        {"Python, one name twice", "python3",
         py + "z.writestr('m/a.txt','1'); z.writestr('m/a.txt','2'); z.close()\" $OUT", "conflicting names in archive"},
        {"Python, a FIFO entry", "python3",
         py + "i=zipfile.ZipInfo('m/pipe'); i.external_attr=0o010644<<16; z.writestr(i,''); z.close()\" $OUT",
         "unsupported entry in archive"},
        {"Python, a parent step", "python3", py + "z.writestr('../../evil.txt','x'); z.close()\" $OUT",
         "unsafe path in archive"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (!HaveTool(c.tool)) {
            ADD_FAILURE() << "missing tool " << c.tool << " (scripts/setup installs it)";
            continue;
        }
        // A distinct name per case keeps a refused archive from one case apart from the next.
        const std::string archive = (game.path() / ("tool" + std::to_string(n++) + ".zip")).string();
        ASSERT_EQ(Shell(cd + "OUT=" + Quote(archive) + " PY=" + Python() + "; " + c.make), 0) << c.make;
        const auto before = Snapshot(game.path());
        const InstallRun r = Install({archive});
        EXPECT_FALSE(r.result.ok) << r.out;
        EXPECT_EQ(ReasonWords(r.result.reason), c.reason) << r.out;
        EXPECT_EQ(r.out.find("Extracting:"), std::string::npos) << r.out;
        ExpectNothingChanged(before);
    }
}

// Faults that show only in the data: the run has already written files into
// its staging folder, and all of them go.
TEST_F(InstallTest, LateFailuresRemoveEverythingThisRunWrote) {
    // 300000 bytes of compressible data. The earlier small entry is written before the fault in
    // this data shows up.
    const std::string data = Pseudorandom(300000, 5);
    ZipWriterEntry short_claim{"m/big.bin", data, kZipDeflate};
    short_claim.declared_size = 1000;  // inflates to far more than the headers say
    ZipWriterEntry long_claim{"m/big.bin", data, kZipDeflate};
    // The header claims 400000 bytes, more than the 300000 the data inflates to.
    long_claim.declared_size = 400000;
    struct Case {
        const char* what;
        std::vector<std::vector<ZipWriterEntry>> archives;
        std::string line;
        bool flip_last = false;  // damage a byte in the last archive's data
    };
    const std::vector<Case> cases = {
        {"deflate entry larger than its headers", {{{"m/a.txt", "a"}, short_claim}},
         "Error: m/big.bin holds more data than the archive says\n"},
        {"deflate entry smaller than its headers", {{{"m/a.txt", "a"}, long_claim}}, "m/big.bin"},
        {"checksum mismatch in the second archive of a set",
         {{{"m/a.txt", "a"}, {"n/b.txt", "b"}}, {{"m/c.bin", data, kZipStored}}}, "reading zip file\n", true},
    };
    fs::create_directories(Addons() / "m");
    std::ofstream(Addons() / "m/old.txt") << "the installed version";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.archives.size(); ++i) {
            names.push_back("set.part" + std::to_string(i) + ".zip");
            ASSERT_TRUE(WriteTestZip(names.back(), c.archives[i]));
        }
        if (c.flip_last) {
            std::fstream f(names.back(), std::ios::in | std::ios::out | std::ios::binary);
            // Offset 200000 falls within the second archive's 300000 stored bytes.
            f.seekp(200000);
            f.put('\x01');
        }
        const auto before = Snapshot(game.path());
        const InstallRun r = Install(names);
        EXPECT_FALSE(r.result.ok);
        EXPECT_EQ(ReasonWords(r.result.reason), "damaged archive");
        EXPECT_NE(r.out.find("Extracting: available_addons/m/a.txt\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
        // A failed run reports no installed folders.
        EXPECT_TRUE(r.result.folders.empty());
        ExpectNothingChanged(before);
        // Failed runs keep their archives, so they are removed here before the next case writes
        // its own.
        for (const std::string& name : names) fs::remove(name);
    }
}

TEST_F(InstallTest, ReasonsForThePlayer) {
    struct Case {
        const char* what;
        std::string bytes;
        const char* reason;
    };
    // A whole zip cut in half loses the central directory at its end, which counts as damage,
    // unlike bytes that were never a zip.
    ASSERT_TRUE(WriteTestZip("whole.zip", {{"m/a.bin", Pseudorandom(50000, 1)}}));
    const std::string whole = game.Read("whole.zip");
    const Case cases[] = {
        {"an HTML page saved under .zip", "<!DOCTYPE html><html><body>404 Not Found</body></html>\n", "not a zip archive"},
        {"an empty file", "", "not a zip archive"},
        {"a zip cut short", whole.substr(0, whole.size() / 2), "damaged archive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        game.Write("mod.zip", c.bytes);
        const auto before = Snapshot(game.path());
        const InstallRun r = Install({"mod.zip"});
        EXPECT_FALSE(r.result.ok);
        EXPECT_EQ(ReasonWords(r.result.reason), c.reason) << r.out;
        // All three cases print the same line; only the reason tells them apart.
        EXPECT_EQ(r.out, "Cannot open zip file mod.zip\n");
        ExpectNothingChanged(before);
    }
}

TEST_F(InstallTest, EntriesThatCannotFitTheDiskAreRefusedBeforeWriting) {
    // Deflate entries of nothing that claim almost 4 GiB each: 300 of them
    // claim more than any test machine has free.
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 300; ++i) {
        ZipWriterEntry e{"m/huge" + std::to_string(i) + ".bin", "", kZipDeflate};
        // 0xfffffff0 is 4294967280 bytes; 300 entries claim 1288490184000, the figure in the
        // message.
        e.declared_size = 0xfffffff0;
        entries.push_back(e);
    }
    ASSERT_TRUE(WriteTestZip("huge.zip", entries));
    const auto before = Snapshot(game.path());
    const InstallRun r = Install({"huge.zip"});
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(ReasonWords(r.result.reason), "disk full");
    EXPECT_EQ(r.out.rfind("Not enough free space: 1288490184000 bytes needed, ", 0), 0u) << r.out;
    ExpectNothingChanged(before);
}

// A small disk: whatever fits in its free bytes, nothing is written that
// would leave less than the reserve free.
TEST_F(InstallTest, AnInstallationNeverEatsIntoTheReserve) {
    fs::create_directories(Addons());
    // A 16 MiB tmpfs over available_addons gives a known amount of free space. Mounting it needs
    // privileges, so the test is skipped when the mount fails.
    if (mount("velmora-test", Addons().c_str(), "tmpfs", 0, "size=16m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    // 4 << 20 is 4194304 bytes, the figure in the message.
    ASSERT_TRUE(WriteTestZip("mod.zip", {{"m/a.ltx", std::string(4 << 20, 'a')}}));
    struct Case {
        const char* what;
        std::optional<uint64_t> reserve;
        bool installed;
    };
    // Free space minus the reserve must cover 4194304 bytes: 16 MiB less 13 MiB leaves 3 MiB and
    // is refused, while 16 MiB less 8 MiB leaves 8 MiB and installs.
    const Case cases[] = {
        {"the launcher's reserve (1 GiB) does not fit on 16 MiB", std::nullopt, false},
        {"12 MiB of 16 kept free leaves too little for 4 MiB", uint64_t{13} << 20, false},
        {"8 MiB kept free leaves room for 4 MiB", uint64_t{8} << 20, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const InstallRun r = Install({"mod.zip"}, nullptr, nullptr, c.reserve);
        EXPECT_EQ(r.result.ok, c.installed) << r.out;
        if (!c.installed) {
            EXPECT_EQ(ReasonWords(r.result.reason), "disk full");
            EXPECT_EQ(r.out.rfind("Not enough free space: 4194304 bytes needed, ", 0), 0u) << r.out;
            EXPECT_TRUE(Snapshot(Addons()).empty());
        }
    }
    umount2(Addons().c_str(), MNT_DETACH);
}

TEST_F(InstallTest, ADiskThatFillsUpWhileWritingLeavesNothingBehind) {
    // A file system with bytes to spare but room for a few files only: the
    // free-space check passes and the disk fills up half-way through.
    fs::create_directories(Addons());
    // With nr_inodes=12 only about a dozen files and folders fit, while 16 MiB of bytes is plenty.
    // The byte check therefore passes and creating files fails partway through.
    if (mount("velmora-test", Addons().c_str(), "tmpfs", 0, "size=16m,nr_inodes=12") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 30; ++i) entries.push_back({"m/f" + std::to_string(i) + ".ltx", "data", kZipDeflate});
    ASSERT_TRUE(WriteTestZip("mod.zip", entries));
    // With no reserve, only running out of inodes stops the run.
    const InstallRun r = Install({"mod.zip"}, nullptr, nullptr, /*reserve=*/0);
    // Taken before unmounting, because the mount's contents are hidden once it is detached.
    const auto left = Snapshot(Addons());
    umount2(Addons().c_str(), MNT_DETACH);
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(ReasonWords(r.result.reason), "disk full") << r.out;
    // At least one file must have been written before the disk filled, which proves that the
    // cleanup is what removed it.
    EXPECT_NE(r.out.find("Extracting:"), std::string::npos) << "full before the first file:\n" << r.out;
    EXPECT_TRUE(left.empty()) << Differences(left, {});
    EXPECT_TRUE(fs::exists(game.path() / "mod.zip"));
}

// Files of the set replace files of the same path; everything else in a mod
// folder already there stays (with no entry named, nothing is anyone's to take).
TEST_F(InstallTest, AnExistingModFolderIsMergedInto) {
    game.Write("available_addons/m/old_only.txt", "from the old version");
    game.Write("available_addons/m/a.txt", "old a");
    game.Write("available_addons/keep/k.txt", "another mod");
    // A set of two archives. v2.zip comes later in the list, so its m/a.txt replaces the volume's
    // version.
    ASSERT_TRUE(WriteTestZip("v2.part1.zip", {{"m/a.txt", "a from the volume"}, {"m/vol.txt", "v"}}));
    ASSERT_TRUE(WriteTestZip("v2.zip", {{"m/a.txt", "new a"}, {"n/", ""}, {"top.txt", "loose"}}));
    std::atomic<int> current{0}, count{0};
    ExtractProgress progress{&current, &count, {}};
    const InstallRun r = Install({"v2.part1.zip", "v2.zip"}, nullptr, &progress);
    ASSERT_TRUE(r.result.ok) << r.out;
    EXPECT_EQ(ReasonWords(r.result.reason), "");
    std::vector<std::string> folders = r.result.folders;
    std::sort(folders.begin(), folders.end());
    EXPECT_EQ(folders, (std::vector<std::string>{"m", "n"}));
    EXPECT_EQ(Snapshot(Addons()), (std::map<std::string, std::string>{{"keep", "/"},
                                                                      {"keep/k.txt", "another mod"},
                                                                      {"m", "/"},
                                                                      {"m/a.txt", "new a"},
                                                                      {"m/old_only.txt", "from the old version"},
                                                                      {"m/vol.txt", "v"},
                                                                      {"n", "/"},
                                                                      {"top.txt", "loose"}}));
    EXPECT_FALSE(fs::exists("v2.zip"));
    EXPECT_FALSE(fs::exists("v2.part1.zip"));
    // The progress counters restart for each archive, so they end at the last archive's entry
    // count.
    EXPECT_EQ(count.load(), 3);  // the last archive's entries
    std::vector<std::string> listed;
    for (const InstalledMod& mod : installed_mods) listed.push_back(mod.name);
    // The loose top.txt is not a mod; the list holds the folders keep, m and n in sorted order.
    EXPECT_EQ(listed, (std::vector<std::string>{"keep", "m", "n"}));
}

// A loose file of the archive would take the place of an installed mod
// folder: refused, and the folders moved before it are put back.
TEST_F(InstallTest, APlacementThatFailsPutsBackWhatItMoved) {
    game.Write("available_addons/a/x.txt", "old a");
    game.Write("available_addons/b/y.txt", "old b");
    game.Write("available_addons/z/mod.txt", "a mod named z");
    // The loose file z would replace the installed folder z. The new a and b are moved into place
    // before that clash is found.
    ASSERT_TRUE(WriteTestZip("clash.zip", {{"a/x.txt", "new a"}, {"b/y.txt", "new b"}, {"z", "a loose file"}}));
    const auto before = Snapshot(game.path());
    const InstallRun r = Install({"clash.zip"});
    EXPECT_FALSE(r.result.ok);
    EXPECT_EQ(ReasonWords(r.result.reason), "conflicting names in archive");
    EXPECT_NE(r.out.find("Could not put available_addons/z in place"), std::string::npos) << r.out;
    ExpectNothingChanged(before);
}

TEST_F(InstallTest, DotFoldersAreNeverListedAsMods) {
    // Names of the kind that staging and set-aside folders use; the listing must skip every name
    // starting with a dot.
    fs::create_directories(Addons() / ".install-abc123/m");
    fs::create_directories(Addons() / ".replaced-1-0");
    fs::create_directories(Addons() / ".velmora-build-abc123/m");
    fs::create_directories(Addons() / ".velmora-aside-abc123/m");
    fs::create_directories(Addons() / "real");
    std::vector<std::string> listed;
    for (const InstalledMod& mod : ListInstalledMods()) listed.push_back(mod.name);
    EXPECT_EQ(listed, (std::vector<std::string>{"real"}));
}

// Wine reads paths without regard to ASCII case: folders that differ only in
// case are one folder, written with the spelling seen first.
TEST_F(InstallTest, FoldersDifferingInCaseBecomeTheFirstSpelling) {
    struct Case {
        const char* what;
        std::vector<std::vector<ZipWriterEntry>> archives;
        std::map<std::string, std::string> tree;
    };
    const std::vector<Case> cases = {
        {"top-level folders", {{{"Gamedata/x.ltx", "x"}, {"gamedata/y.ltx", "y"}}},
         {{"Gamedata", "/"}, {"Gamedata/x.ltx", "x"}, {"Gamedata/y.ltx", "y"}}},
        {"nested folders",
         {{{"m/Textures/", ""}, {"m/textures/A.dds", "a"}, {"M/TEXTURES/b.dds", "b"}}},
         {{"m", "/"}, {"m/Textures", "/"}, {"m/Textures/A.dds", "a"}, {"m/Textures/b.dds", "b"}}},
        {"later archive of a set replaces a file spelled otherwise",
         {{{"M/a.txt", "old"}}, {{"m/A.TXT", "new"}, {"m/b.txt", "b"}}},
         {{"M", "/"}, {"M/a.txt", "new"}, {"M/b.txt", "b"}}},
        {"non-ASCII letters are not folded", {{{"m/\xc3\x84/a", "1"}, {"m/\xc3\xa4/b", "2"}}},
         {{"m", "/"}, {"m/\xc3\x84", "/"}, {"m/\xc3\x84/a", "1"}, {"m/\xc3\xa4", "/"}, {"m/\xc3\xa4/b", "2"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::error_code ec;
        fs::remove_all(Addons(), ec);
        std::vector<std::string> names;
        for (size_t i = 0; i < c.archives.size(); ++i) {
            names.push_back("case" + std::to_string(i) + ".zip");
            ASSERT_TRUE(WriteTestZip(names.back(), c.archives[i]));
        }
        const InstallRun r = Install(names);
        EXPECT_TRUE(r.result.ok) << r.out;
        EXPECT_EQ(Differences(Snapshot(Addons()), c.tree), "");
        // Each case folds into exactly one top-level folder: Gamedata, m or M.
        EXPECT_EQ(r.result.folders.size(), 1u);
    }
}

// The player's cancel, from the frame thread, while a worker installs.
TEST_F(InstallTest, CancelFromAnotherThreadLeavesNothing) {
    std::vector<ZipWriterEntry> entries;
    for (int i = 0; i < 200; ++i)
        entries.push_back({"m/f" + std::to_string(i) + ".bin", std::string(64 << 10, static_cast<char>('a' + i % 26))});
    ASSERT_TRUE(WriteTestZip("big.zip", entries));
    game.Write("available_addons/m/old.txt", "kept while cancelled");
    // The first round sets cancel before the run starts; the second round presses cancel while the
    // run is writing.
    for (const bool before_start : {true, false}) {
        SCOPED_TRACE(before_start ? "cancelled before the start" : "cancelled while writing");
        const auto before = Snapshot(game.path());
        std::atomic<bool> cancel{before_start};
        std::atomic<int> current{0}, count{0};
        ExtractProgress progress{&current, &count, {}};
        // The run waits at its third entry until the player has pressed
        // cancel, so the press lands while it writes however busy the
        // machine is.
        std::atomic<bool> at_third{false}, pressed{false}, run_over{false};
        InstallOptions options;
        options.cancel = &cancel;
        options.progress = &progress;
        // Blocks the run at entry 3 until the player thread has set cancel, which makes the cancel
        // land mid-write.
        options.on_entry = [&](int entry) {
            if (entry != 3) return;
            at_third = true;
            while (!pressed) std::this_thread::sleep_for(std::chrono::microseconds(200));
        };
        std::thread player([&] {
            while (!before_start && !at_third && !run_over) std::this_thread::sleep_for(std::chrono::microseconds(200));
            cancel = true;
            pressed = true;
        });
        testing::internal::CaptureStdout();
        const InstallRun r{InstallArchives({"big.zip"}, options), testing::internal::GetCapturedStdout()};
        run_over = true;  // a run that ended early must not keep the player waiting
        player.join();
        EXPECT_FALSE(r.result.ok);
        EXPECT_TRUE(r.result.cancelled);
        EXPECT_EQ(ReasonWords(r.result.reason), "cancelled");
        EXPECT_NE(r.out.find("Installation cancelled\n"), std::string::npos) << r.out;
        // Fewer than 200 entries processed shows the run stopped early instead of running to the
        // end.
        EXPECT_LT(current.load(), 200) << "the run went on to the end";
        ExpectNothingChanged(before);
    }
}

}  // namespace
