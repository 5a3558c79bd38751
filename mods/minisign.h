#pragma once
// Checking a file against a minisign signature (the format of the minisign
// tool): an Ed25519 signature of the file, or of its BLAKE2b-512 hash (the
// "prehashed" form minisign makes by default), and a second signature over
// the first one and the trusted comment, so that the comment cannot be
// changed either. Pure: no files, any thread.
#include <string>
#include <string_view>

enum class SignatureCheck {
    good,
    bad_public_key,      // the key text is not a minisign public key
    bad_signature_file,  // the .minisig text is damaged or of another format
    wrong_key,           // signed with another key than the one trusted
    bad_signature,       // the file is not what was signed
    bad_trusted_comment, // the trusted comment was changed
};

// The public key is the base64 line of a minisign public key file ("RWQ...",
// as `minisign -G` writes it and `minisign -P` takes it); surrounding
// spaces are ignored. `signature` is the whole .minisig file.
SignatureCheck CheckMinisign(std::string_view file, std::string_view signature, std::string_view public_key);

// The trusted comment of a .minisig text ("" when there is none). Only to be
// shown once CheckMinisign said good.
std::string TrustedComment(std::string_view signature);

// Words for the log.
const char* SignatureCheckText(SignatureCheck check);
