// Preview pictures on arbitrary bytes: the decoder answers or refuses, never
// reads outside the data, and never hands back a picture above the side limit
// (a header claiming a huge size is refused before any pixel is decoded).
#include "platform/texture.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto image = DecodeImage(std::string_view(reinterpret_cast<const char*>(data), size));
    if (image && (image->width > 4096 || image->height > 4096)) __builtin_trap();
    return 0;
}
