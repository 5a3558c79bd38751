/*
 * Drives the minisign command-line tool through the shell. The constructor makes a password-less
 * key pair in the folder and keeps the base64 line of its public key. Sign writes the bytes to a
 * fixed file there and returns the detached signature the tool writes beside it. Every Sign call
 * overwrites the same two files, so signatures are made one at a time.
 */
#include "support/minisign_keys.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace {
int Shell(const std::string& command) { return std::system(command.c_str()); }
}  // namespace

std::string ReadFileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool MinisignKeys::ToolInstalled() { return Shell("command -v minisign >/dev/null") == 0; }

MinisignKeys::MinisignKeys(const std::filesystem::path& folder, const std::string& name)
    : folder_(folder), pub_(folder / (name + ".pub")), key_(folder / (name + ".key")) {
    EXPECT_EQ(Shell("minisign -G -W -p '" + pub_.string() + "' -s '" + key_.string() + "' >/dev/null"), 0);
    std::istringstream in(ReadFileText(pub_));
    std::getline(in, public_key_);  // the untrusted comment
    std::getline(in, public_key_);
}

std::string MinisignKeys::Sign(const std::string& bytes, bool legacy, const std::string& trusted_comment) const {
    const std::filesystem::path file = folder_ / "to-sign";
    // The temporary stream is flushed and closed at the end of this statement, before the tool
    // reads the file.
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
    const std::filesystem::path signature = folder_ / "to-sign.minisig";
    EXPECT_EQ(Shell(std::string("minisign -S") + (legacy ? " -l" : "") + " -s '" + key_.string() + "' -m '" +
                    file.string() + "' -x '" + signature.string() + "' -t '" + trusted_comment + "' >/dev/null"),
              0);
    return ReadFileText(signature);
}
