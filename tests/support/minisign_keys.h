#pragma once
// Keys and signatures made by Debian's minisign tool, for tests of signed
// files: a key pair (no password) in a folder of the test's, and detached
// signatures of bytes.
#include <filesystem>
#include <string>

class MinisignKeys {
public:
    // Makes the pair `name`.pub / `name`.key in `folder`.
    MinisignKeys(const std::filesystem::path& folder, const std::string& name);

    // Whether the tool is there (tests skip without it).
    static bool ToolInstalled();

    // The base64 line of the public key (as launcher.ini takes it).
    const std::string& public_key() const { return public_key_; }
    const std::filesystem::path& public_key_file() const { return pub_; }

    // The .minisig text of `bytes` (prehashed, as the tool signs by default,
    // or the legacy form), with a trusted comment.
    std::string Sign(const std::string& bytes, bool legacy = false,
                     const std::string& trusted_comment = "signed for a test") const;

private:
    std::filesystem::path folder_, pub_, key_;
    std::string public_key_;
};

// The text of a file, or "" when it cannot be read.
std::string ReadFileText(const std::filesystem::path& path);
