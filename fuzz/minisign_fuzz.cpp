// Any bytes as a signature and a public key: the check must never crash and
// never call a signature good that was not made with the key. The input is
// split at its first two zero bytes into file, signature and key; a good
// answer is only possible for a signature the fuzzer cannot forge.
#include "mods/minisign.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view all(reinterpret_cast<const char*>(data), size);
    const size_t first = all.find('\0');
    const size_t second = first == std::string_view::npos ? first : all.find('\0', first + 1);
    const std::string_view file = all.substr(0, first);
    const std::string_view signature =
        first == std::string_view::npos ? std::string_view() : all.substr(first + 1, second - first - 1);
    const std::string_view key = second == std::string_view::npos ? std::string_view() : all.substr(second + 1);
    if (CheckMinisign(file, signature, key) == SignatureCheck::good) std::abort();
    TrustedComment(signature);
    return 0;
}
