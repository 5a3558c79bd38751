// Signatures made by Debian's minisign tool (prehashed, as it signs by
// default, and legacy), checked against a file as it was signed and as it
// could be changed on the way: the file, the key, the signature and its
// trusted comment.
#include "mods/minisign.h"
#include "support/game_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {

// Reads in binary so that CR LF bytes reach the checks unchanged; a file that cannot be opened
// gives an empty string.
std::string ReadText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// An ASSERT in a void helper returns only from the helper, so SetUp goes on after a failed
// command, and later steps then see missing files.
void Shell(const std::string& command) { ASSERT_EQ(std::system(command.c_str()), 0) << command; }

class Minisign : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture needs the minisign binary on the PATH; without it every test in the fixture
        // is skipped rather than failed.
        if (std::system("command -v minisign >/dev/null") != 0) GTEST_SKIP() << "minisign is not installed";
        const std::string d = dir.path().string();
        // -W makes keys without a password, so the signing below runs with no prompt; the stranger
        // key exists only to sign nothing and act as the wrong key.
        for (const char* who : {"publisher", "stranger"})
            Shell("cd " + d + " && minisign -G -W -p " + who + ".pub -s " + who + ".key >/dev/null");
        // Written in binary so the signed bytes equal the catalogue string exactly, as the tests
        // pass that string to CheckMinisign.
        std::ofstream(dir.path() / "mods_descr.ini", std::ios::binary) << catalogue;
        // Default signing is prehashed and writes mods_descr.ini.minisig, with the given trusted
        // comment.
        Shell("cd " + d + " && minisign -S -s publisher.key -m mods_descr.ini -t 'catalogue of 13 Dec' >/dev/null");
        // -l makes a legacy signature, and -x sends it to its own file so the prehashed one is
        // kept.
        Shell("cd " + d + " && minisign -S -l -s publisher.key -m mods_descr.ini -x legacy.minisig >/dev/null");
        prehashed = ReadText(dir.path() / "mods_descr.ini.minisig");
        legacy = ReadText(dir.path() / "legacy.minisig");
        publisher = KeyLine("publisher.pub");
        stranger = KeyLine("stranger.pub");
    }
    // The base64 line of a public key file.
    std::string KeyLine(const char* file) {
        std::istringstream in(ReadText(dir.path() / file));
        std::string line;
        std::getline(in, line);
        std::getline(in, line);
        return line;
    }
    // The .minisig text with line `n` (from 0) replaced.
    static std::string WithLine(const std::string& text, size_t n, const std::string& line) {
        std::istringstream in(text);
        std::string out, l;
        // Every line gets a "\n", the last one included.
        for (size_t i = 0; std::getline(in, l); ++i) out += (i == n ? line : l) + "\n";
        return out;
    }
    static std::string Line(const std::string& text, size_t n) {
        std::istringstream in(text);
        std::string l;
        for (size_t i = 0; i <= n; ++i) std::getline(in, l);
        return l;
    }

    TempDir dir;
    const std::string catalogue = "[hc_textures]\nname = HD Textures\ndownload_link = https://example.org/hd.zip\n";
    std::string prehashed, legacy, publisher, stranger;
};

TEST_F(Minisign, TellsEachChangeFromAGoodSignature) {
    // A base64 character near the end of the signature line changes the
    // signature's bytes, not the key id.
    std::string damaged = Line(prehashed, 1);
    // Choosing between 'A' and 'B' makes sure the character really changes, whatever it was.
    damaged[damaged.size() - 3] = damaged[damaged.size() - 3] == 'A' ? 'B' : 'A';
    std::string crlf;
    // The same signature text with every LF turned into CR LF, which must still verify.
    for (char c : prehashed) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    const struct {
        const char* what;
        std::string file, signature, key;
        SignatureCheck expected;
    } cases[] = {
        {"prehashed", catalogue, prehashed, publisher, SignatureCheck::good},
        {"legacy", catalogue, legacy, publisher, SignatureCheck::good},
        {"CR LF line ends", catalogue, crlf, publisher, SignatureCheck::good},
        {"key with spaces around", catalogue, prehashed, "  " + publisher + " \r", SignatureCheck::good},
        {"a changed catalogue", catalogue + "\n[evil]\n", prehashed, publisher, SignatureCheck::bad_signature},
        {"a changed catalogue, legacy", "x" + catalogue, legacy, publisher, SignatureCheck::bad_signature},
        {"another publisher's key", catalogue, prehashed, stranger, SignatureCheck::wrong_key},
        {"a damaged signature", catalogue, WithLine(prehashed, 1, damaged), publisher, SignatureCheck::bad_signature},
        {"a changed trusted comment", catalogue, WithLine(prehashed, 2, "trusted comment: catalogue of 14 Dec"),
         publisher, SignatureCheck::bad_trusted_comment},
        {"no global signature", catalogue, WithLine(prehashed, 3, ""), publisher, SignatureCheck::bad_signature_file},
        {"not base64", catalogue, WithLine(prehashed, 1, "RU**"), publisher, SignatureCheck::bad_signature_file},
        {"an empty signature", catalogue, "", publisher, SignatureCheck::bad_signature_file},
        {"a public key file instead", catalogue, ReadText(dir.path() / "publisher.pub"), publisher,
         SignatureCheck::bad_signature_file},
        {"no key", catalogue, prehashed, "", SignatureCheck::bad_public_key},
        {"a signature as the key", catalogue, prehashed, Line(prehashed, 1), SignatureCheck::bad_public_key},
    };
    // Arguments are the signed file's text, the whole .minisig text and the bare base64 key line.
    for (const auto& c : cases) EXPECT_EQ(CheckMinisign(c.file, c.signature, c.key), c.expected) << c.what;
    // Only the first 19 characters are compared, the length of the comment given with -t.
    EXPECT_EQ(TrustedComment(prehashed).substr(0, 19), "catalogue of 13 Dec");
}

TEST_F(Minisign, AgreesWithTheToolOnAChangedFile) {
    // The tool itself refuses what the check refuses, and takes what it takes.
    const std::string d = dir.path().string();
    // The untouched file verifies with the tool itself, so the append below is the only reason for
    // the later refusal.
    EXPECT_EQ(std::system(("cd " + d + " && minisign -Vq -p publisher.pub -m mods_descr.ini").c_str()), 0);
    std::ofstream(dir.path() / "mods_descr.ini", std::ios::binary | std::ios::app) << "\n[evil]\n";
    // stderr is silenced because the tool's refusal here is expected.
    EXPECT_NE(std::system(("cd " + d + " && minisign -Vq -p publisher.pub -m mods_descr.ini 2>/dev/null").c_str()), 0);
    EXPECT_EQ(CheckMinisign(ReadText(dir.path() / "mods_descr.ini"), prehashed, publisher),
              SignatureCheck::bad_signature);
}

}  // namespace
