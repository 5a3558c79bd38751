/*
 * Checks a file against a minisign public key and signature text with libsodium. ParsePublicKey
 * and ParseSignature base64-decode the key line and the signature lines into fixed-size arrays.
 * CheckMinisign then checks the key, the signature text and a matching key id. After those come
 * the Ed25519 signature over the file or its BLAKE2b hash, and the global signature over that
 * signature plus the trusted comment. The first failure is returned.
 */
#include "mods/minisign.h"

#include <sodium.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

namespace {

constexpr size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

struct PublicKey {
    std::array<unsigned char, kKeyIdBytes> id;
    std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key;
};

struct Signature {
    bool prehashed = false;
    std::array<unsigned char, kKeyIdBytes> id;
    std::array<unsigned char, crypto_sign_BYTES> signature;
    std::string trusted_comment;
    std::array<unsigned char, crypto_sign_BYTES> global;
};

std::string_view Strip(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return s;
}

std::optional<std::vector<unsigned char>> Base64(std::string_view text) {
    if (text.empty()) return std::nullopt;  // nothing a key or a signature could be made of
    std::vector<unsigned char> out(text.size());
    size_t length = 0;
    const char* end = nullptr;
    // No characters are ignored and end must reach the text's end, so anything trailing valid
    // base64 rejects the whole value.
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(length);
    return out;
}

std::optional<PublicKey> ParsePublicKey(std::string_view text) {
    const auto bytes = Base64(Strip(text));
    // The decoded key is 2 algorithm bytes "Ed", the 8-byte key id and the 32-byte Ed25519 public
    // key, 42 bytes in all. Any other length is rejected.
    if (!bytes || bytes->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) return std::nullopt;
    if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return std::nullopt;
    PublicKey key;
    std::memcpy(key.id.data(), bytes->data() + 2, kKeyIdBytes);
    std::memcpy(key.key.data(), bytes->data() + 2 + kKeyIdBytes, key.key.size());
    return key;
}

// The four lines: untrusted comment, signature, trusted comment, global
// signature (an editor's CR LF line ends are fine).
std::optional<Signature> ParseSignature(std::string_view text) {
    std::vector<std::string_view> lines;
    // Reading stops at a fifth line, which is enough to tell four lines from more. Empty lines at
    // the end, as after a final line break, are then dropped.
    while (!text.empty() && lines.size() < 5) {
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        lines.push_back(line);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    }
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    if (lines.size() != 4 || lines[0].substr(0, kUntrusted.size()) != kUntrusted ||
        lines[2].substr(0, kTrusted.size()) != kTrusted)
        return std::nullopt;
    const auto main = Base64(Strip(lines[1]));
    const auto global = Base64(Strip(lines[3]));
    // The signature line decodes to 2 algorithm bytes, the 8-byte key id and the 64-byte signature
    // (74 bytes). The global line is a bare 64-byte signature.
    if (!main || main->size() != 2 + kKeyIdBytes + crypto_sign_BYTES || !global || global->size() != crypto_sign_BYTES)
        return std::nullopt;
    Signature s;
    // The first byte must be 'E'. A second byte 'D' marks a signature of the file's BLAKE2b hash,
    // and 'd' one of the file itself. Any other pair is rejected.
    if ((*main)[0] != 'E') return std::nullopt;
    if ((*main)[1] == 'D') s.prehashed = true;
    else if ((*main)[1] != 'd') return std::nullopt;
    std::memcpy(s.id.data(), main->data() + 2, kKeyIdBytes);
    std::memcpy(s.signature.data(), main->data() + 2 + kKeyIdBytes, crypto_sign_BYTES);
    // The comment keeps its spacing after "trusted comment: ", since its exact bytes are what the
    // global signature covers.
    s.trusted_comment = std::string(lines[2].substr(kTrusted.size()));
    std::memcpy(s.global.data(), global->data(), crypto_sign_BYTES);
    return s;
}

bool Verify(const unsigned char* signature, const unsigned char* message, size_t length, const PublicKey& key) {
    return crypto_sign_verify_detached(signature, message, length, key.key.data()) == 0;
}

}  // namespace

SignatureCheck CheckMinisign(std::string_view file, std::string_view signature_text, std::string_view public_key) {
    // sodium_init returns 0, or 1 when already done, on success, so only a negative result stops
    // the check.
    if (sodium_init() < 0) return SignatureCheck::bad_signature;  // never trust what could not be checked
    const std::optional<PublicKey> key = ParsePublicKey(public_key);
    if (!key) return SignatureCheck::bad_public_key;
    const std::optional<Signature> s = ParseSignature(signature_text);
    if (!s) return SignatureCheck::bad_signature_file;
    if (s->id != key->id) return SignatureCheck::wrong_key;
    const auto* bytes = reinterpret_cast<const unsigned char*>(file.data());
    bool good = false;
    if (s->prehashed) {
        std::array<unsigned char, crypto_generichash_BYTES_MAX> hash;
        // Unkeyed BLAKE2b with its longest output, 64 bytes, is the hash that a prehashed
        // signature covers.
        crypto_generichash(hash.data(), hash.size(), bytes, file.size(), nullptr, 0);
        good = Verify(s->signature.data(), hash.data(), hash.size(), *key);
    } else {
        good = Verify(s->signature.data(), bytes, file.size(), *key);
    }
    if (!good) return SignatureCheck::bad_signature;
    // The global signature covers the 64 signature bytes followed directly by the comment's bytes,
    // with no separator. A 20-byte comment gives an 84-byte message.
    std::vector<unsigned char> signed_comment(s->signature.begin(), s->signature.end());
    signed_comment.insert(signed_comment.end(), s->trusted_comment.begin(), s->trusted_comment.end());
    if (!Verify(s->global.data(), signed_comment.data(), signed_comment.size(), *key))
        return SignatureCheck::bad_trusted_comment;
    return SignatureCheck::good;
}

std::string TrustedComment(std::string_view signature) {
    const std::optional<Signature> s = ParseSignature(signature);
    return s ? s->trusted_comment : std::string();
}

const char* SignatureCheckText(SignatureCheck check) {
    switch (check) {
        case SignatureCheck::good: return "good signature";
        case SignatureCheck::bad_public_key: return "the public key is not a minisign key";
        case SignatureCheck::bad_signature_file: return "the signature file is damaged";
        case SignatureCheck::wrong_key: return "signed with another key";
        case SignatureCheck::bad_signature: return "the file does not match its signature";
        case SignatureCheck::bad_trusted_comment: return "the signature's trusted comment was changed";
    }
    return "unknown";
}
