/*
 * Exercises IniFile's parsing, bounded loading, typed reads, saving and failure paths by writing
 * text into a temporary folder and loading it back. Flatten turns a whole store into one (section,
 * key) map, so a case compares every value at once. LoadText writes and loads one file per case.
 * The cases pin down the line rules, that a header alone makes no section, where a bound on
 * sections stops reading, the saved layout and its round trip, and that a failed Load keeps what
 * the store held.
 */
#include "config/ini_file.h"

#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// The store flattened into (section, key) -> value, for comparing whole stores.
using Flat = std::map<std::pair<std::string, std::string>, std::string>;

// Walks SectionNames and reads each section in turn. The result is a std::map, so section and key
// order drop out and only contents are compared.
Flat Flatten(const IniFile& ini) {
    Flat flat;
    for (const std::string& name : ini.SectionNames())
        for (const auto& [key, value] : ini.GetSection(name)) flat[{name, key}] = value;
    return flat;
}

// Every call writes the same in.ini in dir, replacing the previous case's text. A failed Load is
// recorded as a test failure, but the store is still returned.
IniFile LoadText(const TempDir& dir, const std::string& text) {
    const std::string path = (dir.path() / "in.ini").string();
    // Binary mode keeps CR LF and high bytes exactly as written. The temporary stream closes at
    // the end of the statement, so the file is complete before Load reads it.
    std::ofstream(path, std::ios::binary) << text;
    IniFile ini;
    EXPECT_TRUE(ini.Load(path));
    return ini;
}

// Reads the file in binary, so comparisons see the exact bytes, including any \r.
std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct LineCase {
    const char* name;
    std::string text;
    Flat expected;
};

}  // namespace

// An empty expected map means the text produces no section. Some traced cases: a lone quote is not
// a pair, so it is kept; "[x = 1" has no closing bracket, so it is a key line whose key is "[x";
// the byte-order mark is skipped, so "[s]" is still read as a header.
TEST(IniFile, LineRules) {
    const std::vector<LineCase> cases = {
        {"only comments, blanks and keys before any header", "; c\n# c\n\nk = v\n", {}},
        {"indented comment", "[s]\n  ; k = v\nx = 1\n", {{{"s", "x"}, "1"}}},
        {"spaces inside the header brackets", "[  launcher_options  ]\nk = v\n", {{{"launcher_options", "k"}, "v"}}},
        {"empty header ignores the keys after it", "[s]\na = 1\n[]\nb = 2\n[ \t ]\nc = 3\n", {{{"s", "a"}, "1"}}},
        {"quoted value", "[s]\nk = \"a b\"\n", {{{"s", "k"}, "a b"}}},
        {"empty quotes", "[s]\nk = \"\"\n", {{{"s", "k"}, ""}}},
        {"single quote character kept", "[s]\nk = \"\n", {{{"s", "k"}, "\""}}},
        {"text inside quotes not trimmed", "[s]\nk = \" a \"\n", {{{"s", "k"}, " a "}}},
        {"only one pair of quotes removed", "[s]\nk = \"\"x\"\"\n", {{{"s", "k"}, "\"x\""}}},
        {"first = splits", "[s]\na = b=c\n", {{{"s", "a"}, "b=c"}}},
        {"inline ; is text", "[s]\nname = value ; comment\n", {{{"s", "name"}, "value ; comment"}}},
        {"keys are case-sensitive", "[s]\nKey = 1\nkey = 2\n", {{{"s", "Key"}, "1"}, {{"s", "key"}, "2"}}},
        {"last occurrence wins", "[s]\nk = 1\nk = 2\n", {{{"s", "k"}, "2"}}},
        {"repeated header merges", "[a]\nx = 1\n[b]\ny = 2\n[a]\nz = 3\n",
         {{{"a", "x"}, "1"}, {{"b", "y"}, "2"}, {{"a", "z"}, "3"}}},
        {"header without keys makes no section", "[a]\n[b]\nk = v\n", {{{"b", "k"}, "v"}}},
        {"line without = ignored", "[s]\njust text\nk=v\n", {{{"s", "k"}, "v"}}},
        {"empty key stored under empty string", "[s]\n = v\n", {{{"s", ""}, "v"}}},
        {"CR LF line ends", "[s]\r\nk = v\r\nq = \"x\"\r\n", {{{"s", "k"}, "v"}, {{"s", "q"}, "x"}}},
        {"last line without line feed", "[s]\nk = v", {{{"s", "k"}, "v"}}},
        {"bytes above 0x7F are not whitespace", "[s]\nk = \xA0v\xA0\n", {{{"s", "k"}, "\xA0v\xA0"}}},
        {"bracket line not closed is a key line", "[s]\n[x = 1\n", {{{"s", "[x"}, "1"}}},
        {"UTF-8 byte-order mark before the first header", "\xEF\xBB\xBF[s]\nk = v\n", {{{"s", "k"}, "v"}}},
    };
    TempDir dir;
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.name);
        IniFile ini = LoadText(dir, c.text);
        EXPECT_EQ(Flatten(ini), c.expected);
    }
}

// A bound on sections leaves a file within it as an unbounded load reads it,
// and stops reading a longer one where a key would open one section too many.
TEST(IniFile, BoundedLoadStopsAtTheSectionBound) {
    TempDir dir;
    const std::string path = (dir.path() / "in.ini").string();
    const struct {
        const char* what;
        std::string text;
        size_t max_sections;
        bool truncated;
        // Empty means the bounded load must match the unbounded one; otherwise it is the exact
        // text expected.
        std::string kept;  // Text() after the bounded load; "" means as the unbounded load
    } cases[] = {
        {"within the bound, with repeats, comments, empty headers and CR LF",
         "\xEF\xBB\xBF[a]\r\nk = 1\r\n; note\r\n[empty]\r\n[b]\r\nk=\"2\"\r\n[a]\r\nk = 3\r\nj = 4", 2, false, ""},
        {"exactly at the bound", "[a]\nk = 1\n[b]\nk = 2\n", 2, false, ""},
        {"headers without keys past the bound open no section", "[a]\nk = 1\n[b]\n[c]\n; c\n", 1, false, ""},
        {"one section more", "[a]\nk = 1\n[b]\nk = 2\n[c]\nk = 3\n", 2, true, "[a]\nk = 1\n\n[b]\nk = 2\n\n"},
        {"nothing after the stop is read, not even a kept section's keys",
         "[a]\nk = 1\n[c]\nk = 3\n[a]\nk = changed\nj = 4\n", 1, true, "[a]\nk = 1\n\n"},
        {"a bound of nothing", "[a]\nk = 1\n", 0, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << c.text;
        IniFile whole, bounded;
        ASSERT_TRUE(whole.Load(path));
        EXPECT_FALSE(whole.Truncated());
        // The bound counts sections that a key actually opens, which is why headers without keys
        // past the bound leave the load untruncated.
        ASSERT_TRUE(bounded.Load(path, IniLoadOptions{c.max_sections}));
        EXPECT_EQ(bounded.Truncated(), c.truncated);
        // Even a truncated load never holds more sections than the bound.
        EXPECT_LE(bounded.SectionNames().size(), c.max_sections);
        // With bound 2, "one section more" keeps [a] and [b] and stops at the key that would open
        // [c]. With bound 1, the later "[a] k = changed" is never read, even though [a] is kept.
        // With bound 0, the first key stops the load, leaving no text.
        EXPECT_EQ(bounded.Text(), c.truncated ? c.kept : whole.Text());
        // A load without the bound forgets the last one's truncation.
        ASSERT_TRUE(bounded.Load(path));
        EXPECT_FALSE(bounded.Truncated());
        EXPECT_EQ(bounded.Text(), whole.Text());
    }
}

TEST(IniFile, HeaderAloneDoesNotCreateSection) {
    TempDir dir;
    IniFile ini = LoadText(dir, "[a]\n; nothing\n");
    EXPECT_FALSE(ini.HasSection("a"));
    EXPECT_TRUE(ini.SectionNames().empty());
    // GetSection throws std::out_of_range for a section the store lacks, whereas GetString falls
    // back to its default.
    EXPECT_THROW(ini.GetSection("a"), std::out_of_range);
}

// Only yes, true and 1, or no, false and 0, in any letter case, count as words. Anything else,
// including an empty value or a trailing space, yields the default.
TEST(IniFile, GetBoolWords) {
    const std::vector<std::pair<std::string, std::optional<bool>>> cases = {
        {"YES", true}, {"True", true}, {"1", true}, {"yes", true},
        {"no", false}, {"FALSE", false}, {"0", false},
        {"on", std::nullopt}, {"2", std::nullopt}, {"", std::nullopt}, {"yes ", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE("value '" + text + "'");
        IniFile ini;
        ini.SetValue("s", "k", text);
        // Each value is read with both defaults, so a recognised word must ignore the default and
        // any other text must return it.
        for (bool def : {false, true}) EXPECT_EQ(ini.GetBool("s", "k", def), expected.value_or(def));
    }
    IniFile empty;
    EXPECT_TRUE(empty.GetBool("s", "missing", true));
    EXPECT_EQ(empty.GetString("s", "missing", "dflt"), "dflt");
}

TEST(IniFile, SaveLayoutAndRoundTrip) {
    TempDir dir;
    const std::string path = (dir.path() / "out.ini").string();

    IniFile one;
    one.SetValue("s", "k", "v");
    one.Save(path);
    // Each section is written as "[name]", then one "key = value" line per key, then a blank line.
    EXPECT_EQ(ReadBytes(path), "[s]\nk = v\n\n");

    // Insertion order is kept, a replaced value keeps its key's place, and a
    // quoted value set from code is written as given and loses its quotes on
    // the way back.
    IniFile ini;
    ini.SetValue("zeta", "b", "2");
    // The quotes are part of the value set from code, so Save writes them. Load then strips them,
    // and "x" comes back.
    ini.SetValue("alpha", "q", "\"x\"");
    ini.SetValue("zeta", "a", "1");
    ini.SetValue("zeta", "b", "3");
    ini.Save(path);
    EXPECT_EQ(ReadBytes(path), "[zeta]\nb = 3\na = 1\n\n[alpha]\nq = \"x\"\n\n");

    IniFile back;
    ASSERT_TRUE(back.Load(path));
    EXPECT_EQ(back.GetString("alpha", "q", ""), "x");
    EXPECT_EQ(back.SectionNames(), (std::vector<std::string>{"zeta", "alpha"}));

    // Saving what was loaded writes the same bytes again.
    const std::string path2 = (dir.path() / "out2.ini").string();
    // The quotes are put back because the load stripped them. With them restored, the second file
    // matches the first byte for byte.
    back.SetValue("alpha", "q", "\"x\"");
    back.Save(path2);
    EXPECT_EQ(ReadBytes(path2), ReadBytes(path));
}

// A missing path and a directory both make Load return false. The value set before the call must
// survive.
TEST(IniFile, LoadOfMissingOrUnreadablePathKeepsStore) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "folder.ini");
    for (const std::string name : {"missing.ini", "folder.ini"}) {
        SCOPED_TRACE(name);
        IniFile ini;
        ini.SetValue("s", "k", "v");
        EXPECT_FALSE(ini.Load((dir.path() / name).string()));
        EXPECT_EQ(ini.GetString("s", "k", ""), "v");
    }
}

// Load replaces the store instead of merging into it, so section a from the first file is gone.
TEST(IniFile, LoadReplacesEarlierContents) {
    TempDir dir;
    IniFile ini = LoadText(dir, "[a]\nx = 1\n");
    const std::string path = (dir.path() / "in.ini").string();
    std::ofstream(path, std::ios::binary | std::ios::trunc) << "[b]\ny = 2\n";
    ASSERT_TRUE(ini.Load(path));
    EXPECT_FALSE(ini.HasSection("a"));
    EXPECT_EQ(ini.GetString("b", "y", ""), "2");
}

// Saving an empty store truncates the existing file to zero bytes rather than removing it or
// leaving the old text.
TEST(IniFile, SaveOfEmptyStoreLeavesZeroBytes) {
    TempDir dir;
    const std::string path = (dir.path() / "empty.ini").string();
    std::ofstream(path, std::ios::binary) << "[old]\nk = v\n";
    IniFile().Save(path);
    EXPECT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(std::filesystem::file_size(path), 0u);
}

// The file is expected at dir/sub/x.ini, so Save has to treat each backslash in the path as a
// folder separator.
TEST(IniFile, BackslashPathsReachTheFileSystem) {
    TempDir dir;
    std::filesystem::create_directory(dir.path() / "sub");
    IniFile ini;
    ini.SetValue("s", "k", "v");
    ini.Save(dir.path().string() + "\\sub\\x.ini");
    EXPECT_EQ(ReadBytes((dir.path() / "sub" / "x.ini").string()), "[s]\nk = v\n\n");
}
