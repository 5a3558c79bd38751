// The pure central-directory reader (mods/zip_directory.h), on bytes alone.
#include "mods/zip_directory.h"
#include "support/zip_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

using namespace std::string_literals;

// The three entries are a folder, a stored file and a deflated file of 5000 equal bytes, so packed
// must come out below size. The entries keep the order they were written in. Each local header is
// then read back through ReadAtBytes on the same bytes and must carry the directory's name.
TEST(ZipDirectory, ListsEveryEntryAsTheDirectorySaysIt) {
    const std::string zip = ZipBytes({{"mod/", ""}, {"mod/a.ltx", "a = 1\n"}, {"mod/b.dds", std::string(5000, 'b'), kZipDeflate}});
    const auto directory = ReadZipDirectory(zip);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries.size(), 3u);
    EXPECT_EQ(directory->entries[0].name, "mod/");
    EXPECT_EQ(directory->entries[1].name, "mod/a.ltx");
    EXPECT_EQ(directory->entries[1].size, 6u);
    EXPECT_EQ(directory->entries[1].method, kZipStored);
    EXPECT_EQ(directory->entries[2].method, kZipDeflate);
    EXPECT_EQ(directory->entries[2].size, 5000u);
    EXPECT_LT(directory->entries[2].packed, 5000u);
    for (const ZipDirectoryEntry& e : directory->entries) EXPECT_TRUE(LocalNameMatches(ReadAtBytes(zip), e)) << e.name;
    EXPECT_FALSE(IsEmptyZip(directory));
    EXPECT_TRUE(StartsLikeAZip(zip));
}

TEST(ZipDirectory, KeepsEveryByteOfANameAndTheUnixType) {
    ZipWriterEntry fifo{"pipe", ""};
    fifo.unix_mode = S_IFIFO | 0644;
    // The s suffix makes the name a std::string that keeps every byte after the embedded NUL. The
    // entry must come back with all of them, not cut at the NUL.
    const std::string zip = ZipBytes({{"evil.txt\0.ltx"s, "x"}, fifo});
    const auto directory = ReadZipDirectory(zip);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries.size(), 2u);
    EXPECT_EQ(directory->entries[0].name, "evil.txt\0.ltx"s);
    EXPECT_EQ(directory->entries[1].unix_mode & S_IFMT, static_cast<uint32_t>(S_IFIFO));
}

// The 100-byte prefix is counted into the first entry's offset, so offsets index the whole buffer.
// StartsLikeAZip looks only at the buffer's first bytes, so it fails here.
TEST(ZipDirectory, DataBeforeTheArchiveShiftsTheOffsets) {
    const std::string zip = std::string(100, 'S') + ZipBytes({{"a.txt", "aaa"}, {"b.txt", "bbb"}});
    const auto directory = ReadZipDirectory(zip);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries.size(), 2u);
    EXPECT_EQ(directory->entries[0].offset, 100u);
    for (const ZipDirectoryEntry& e : directory->entries) EXPECT_TRUE(LocalNameMatches(ReadAtBytes(zip), e)) << e.name;
    EXPECT_FALSE(StartsLikeAZip(zip));
}

// The directory says safe.txt while the local header says evil.txt, and the directory still reads.
// Only LocalNameMatches reports the difference.
TEST(ZipDirectory, ALocalNameOtherThanTheDirectorysIsSeen) {
    ZipWriterEntry entry{"safe.txt", "x"};
    entry.local_name = "evil.txt";
    const std::string zip = ZipBytes({entry});
    const auto directory = ReadZipDirectory(zip);
    ASSERT_TRUE(directory);
    ASSERT_EQ(directory->entries.size(), 1u);
    EXPECT_FALSE(LocalNameMatches(ReadAtBytes(zip), directory->entries[0]));
}

TEST(ZipDirectory, AnEmptyZipIsNothingButItsEndRecord) {
    const std::string zip = ZipBytes({});
    EXPECT_TRUE(IsEmptyZip(ReadZipDirectory(zip)));
    // One leading byte lies before the end record and belongs to no entry, so the zip no longer
    // counts as empty. A failed read (nullopt) never counts as empty either.
    EXPECT_FALSE(IsEmptyZip(ReadZipDirectory("x" + zip)));  // data no entry owns
    EXPECT_FALSE(IsEmptyZip(std::nullopt));
}

TEST(ZipDirectory, RefusesWhatIsNoZipOrIsCutShort) {
    EXPECT_FALSE(ReadZipDirectory(""));
    EXPECT_FALSE(ReadZipDirectory(std::string(1000, 'x')));
    const std::string zip = ZipBytes({{"a.txt", "aaa"}, {"b.txt", "bbb"}});
    // Each prefix from 0 bytes up to one byte short of the whole archive is refused, including
    // cuts inside the end record.
    for (size_t cut = 0; cut < zip.size(); ++cut) EXPECT_FALSE(ReadZipDirectory(zip.substr(0, cut))) << cut;
    EXPECT_FALSE(StartsLikeAZip("PK"));
}

TEST(ZipDirectory, TopFolderIsTheFirstComponentOfAFoldersName) {
    EXPECT_EQ(ZipTopFolder("mod/gamedata/a.ltx"), "mod");
    EXPECT_EQ(ZipTopFolder("mod\\a.ltx"), "mod");
    EXPECT_EQ(ZipTopFolder("mod/"), "mod");
    EXPECT_EQ(ZipTopFolder("loose.txt"), "");
    EXPECT_EQ(ZipTopFolder("/abs"), "");
}

// 2 plus 3 reaches exactly 5 and fits, while 3 plus 3 overruns it. UINT64_MAX plus 2 would wrap
// past zero, and it is still refused.
TEST(ZipDirectory, ReadsOnlyWithinTheBytes) {
    EXPECT_TRUE(ZipRangeFits(0, 0, 0));
    EXPECT_TRUE(ZipRangeFits(2, 3, 5));
    EXPECT_FALSE(ZipRangeFits(3, 3, 5));
    EXPECT_FALSE(ZipRangeFits(UINT64_MAX, 2, 5));
    std::string out;
    EXPECT_FALSE(ReadAtBytes("abc")(1, 3, out));
    EXPECT_TRUE(ReadAtBytes("abc")(1, 2, out));
    EXPECT_EQ(out, "bc");
}

}  // namespace
