/*
 * Decodes pictures into DecodedImage levels and turns them into textures through a replaceable
 * back end. DDS data is parsed by hand: header fields fix the size and pixel format, then each mip
 * level is cut out, with compressed blocks copied as they are and uncompressed pixels expanded to
 * RGBA8. Other formats go through stb_image as one RGBA8 level, and ShrinkImage fits either kind
 * to a side limit. One process-wide service holds the back end, the textures released during a
 * frame and a live count. Released textures are destroyed only when TexturesFrameRendered runs,
 * and replacing the back end runs it first, so each texture is destroyed by the back end that made
 * it.
 */
#include "platform/texture.h"

#include <stb_image.h>
#include <stb_image_resize.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

// Index of this file
// [SECTION] DDS decoding
// [SECTION] Other picture formats
// [SECTION] Null back end
// [SECTION] Texture service

// -----------------------------------------------------------------------------
// [SECTION] DDS decoding
// -----------------------------------------------------------------------------
namespace {

// Bits of the header's flags field at offset 8 and of the pixel format's flags at offset 80.
constexpr uint32_t kDdsdMipmapCount = 0x20000;
constexpr uint32_t kDdpfAlphaPixels = 0x1;
constexpr uint32_t kDdpfFourCC = 0x4;
constexpr uint32_t kDdpfRgb = 0x40;

// Packs the four characters little-endian, so the value matches the 32-bit word read from offset
// 84.
constexpr uint32_t FourCC(char a, char b, char c, char d) {
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}

uint32_t ReadU32(std::string_view bytes, size_t offset) {
    uint32_t v = 0;
    std::memcpy(&v, bytes.data() + offset, 4);  // DDS is little-endian, as is x86
    return v;
}

struct ChannelMask {
    uint32_t mask = 0;
    int shift = 0;
    int bits = 0;
};

// For 0xFF00, shift becomes 8 and bits becomes 8. A mask with gaps counts only its lowest run of
// set bits, and a zero mask stays all zero.
ChannelMask MakeMask(uint32_t mask) {
    ChannelMask m{mask, 0, 0};
    if (mask == 0) return m;
    while (((mask >> m.shift) & 1u) == 0) ++m.shift;
    while (m.shift + m.bits < 32 && ((mask >> (m.shift + m.bits)) & 1u)) ++m.bits;
    return m;
}

// Scales the channel to 0..255 with rounding: in a 5-bit channel, 31 gives (31*255+15)/31 = 255
// and 16 gives (4080+15)/31 = 132. The product is taken in 64 bits so that a 32-bit channel cannot
// overflow.
uint8_t Extract(uint32_t pixel, const ChannelMask& m, uint8_t fallback) {
    if (m.mask == 0 || m.bits == 0) return fallback;
    uint32_t v = (pixel & m.mask) >> m.shift;
    uint32_t max = m.bits >= 32 ? 0xFFFFFFFFu : ((1u << m.bits) - 1u);
    return static_cast<uint8_t>((uint64_t(v) * 255u + max / 2) / max);
}

struct UncompressedLayout {
    int bytes_per_pixel = 0;
    ChannelMask r, g, b, a;
};

// The DX10 extension header's format; false for one we do not draw.
bool ReadDx10Format(uint32_t dxgi, PixelFormat& format, UncompressedLayout& raw) {
    // The masks describe a little-endian 32-bit pixel, so R8G8B8A8 keeps red in the low byte and
    // B8G8R8A8 keeps blue there. The X8 layout gets a zero alpha mask, so ExpandToRgba fills alpha
    // with 255.
    switch (dxgi) {
        case 71: case 72: format = PixelFormat::DXT1; return true;  // BC1
        case 74: case 75: format = PixelFormat::DXT3; return true;  // BC2
        case 77: case 78: format = PixelFormat::DXT5; return true;  // BC3
        case 28: case 29:  // R8G8B8A8
            format = PixelFormat::RGBA8;
            raw = {4, MakeMask(0xFFu), MakeMask(0xFF00u), MakeMask(0xFF0000u), MakeMask(0xFF000000u)};
            return true;
        case 87: case 91:  // B8G8R8A8
            format = PixelFormat::RGBA8;
            raw = {4, MakeMask(0xFF0000u), MakeMask(0xFF00u), MakeMask(0xFFu), MakeMask(0xFF000000u)};
            return true;
        case 88: case 93:  // B8G8R8X8
            format = PixelFormat::RGBA8;
            raw = {4, MakeMask(0xFF0000u), MakeMask(0xFF00u), MakeMask(0xFFu), MakeMask(0)};
            return true;
        default: return false;
    }
}

// The 4-byte magic plus the 124-byte header; pixel data, or a 20-byte DX10 header, starts here.
constexpr size_t kHeaderEnd = 4 + 124;

// The pixel format of the header (and of the DX10 header after it, which
// moves `offset` past it); false for one we do not draw.
bool ReadPixelFormat(std::string_view bytes, PixelFormat& format, UncompressedLayout& raw, size_t& offset) {
    // All reads in this function end by byte 108, within kHeaderEnd, which DecodeDds has already
    // checked.
    const uint32_t pf_flags = ReadU32(bytes, 80);
    const uint32_t fourcc = ReadU32(bytes, 84);
    const uint32_t bit_count = ReadU32(bytes, 88);
    if (pf_flags & kDdpfFourCC) {
        switch (fourcc) {
            case FourCC('D', 'X', 'T', '1'): format = PixelFormat::DXT1; return true;
            case FourCC('D', 'X', 'T', '3'): format = PixelFormat::DXT3; return true;
            case FourCC('D', 'X', 'T', '5'): format = PixelFormat::DXT5; return true;
            case FourCC('D', 'X', '1', '0'):
                // Offset moves past the whole 20-byte DX10 header, so level data starts after it.
                if (bytes.size() < kHeaderEnd + 20) return false;
                offset += 20;
                return ReadDx10Format(ReadU32(bytes, kHeaderEnd), format, raw);
            default: return false;
        }
    }
    // Only 24- or 32-bit RGB gets through, so bytes_per_pixel is 3 or 4 and each pixel fits the
    // uint32_t that ExpandToRgba reads into.
    if (!(pf_flags & kDdpfRgb) || (bit_count != 24 && bit_count != 32)) return false;
    format = PixelFormat::RGBA8;
    raw.bytes_per_pixel = static_cast<int>(bit_count / 8);
    raw.r = MakeMask(ReadU32(bytes, 92));
    raw.g = MakeMask(ReadU32(bytes, 96));
    raw.b = MakeMask(ReadU32(bytes, 100));
    raw.a = MakeMask((pf_flags & kDdpfAlphaPixels) ? ReadU32(bytes, 104) : 0);
    return true;
}

// One level's bytes in the file.
uint64_t LevelSize(PixelFormat format, const UncompressedLayout& raw, uint64_t w, uint64_t h) {
    // A DXT level counts whole 4x4 blocks of 8 bytes (DXT1) or 16 bytes, at least one block each
    // way. So 10x6 in DXT5 is 3*2*16 = 96 bytes, and 1x1 is 16 bytes.
    if (format == PixelFormat::RGBA8) return w * h * uint64_t(raw.bytes_per_pixel);
    const uint64_t block = format == PixelFormat::DXT1 ? 8 : 16;
    return std::max<uint64_t>(1, (w + 3) / 4) * std::max<uint64_t>(1, (h + 3) / 4) * block;
}

// Uncompressed pixels of any channel layout become RGBA, 8 bits a channel.
void ExpandToRgba(const unsigned char* src, const UncompressedLayout& raw, uint64_t pixels, std::string& out) {
    // Each pixel is copied into the low bytes of a zeroed uint32_t, so a 24-bit pixel leaves the
    // top byte at 0. The caller has already checked that pixels * bytes_per_pixel bytes are
    // present.
    out.resize(pixels * 4);
    for (uint64_t i = 0; i < pixels; ++i) {
        uint32_t px = 0;
        std::memcpy(&px, src + i * raw.bytes_per_pixel, raw.bytes_per_pixel);
        out[i * 4 + 0] = static_cast<char>(Extract(px, raw.r, 0));
        out[i * 4 + 1] = static_cast<char>(Extract(px, raw.g, 0));
        out[i * 4 + 2] = static_cast<char>(Extract(px, raw.b, 0));
        out[i * 4 + 3] = static_cast<char>(Extract(px, raw.a, 255));
    }
}

}  // namespace

std::optional<DecodedImage> DecodeDds(std::string_view bytes, int max_side) {
    if (bytes.size() < kHeaderEnd || bytes.substr(0, 4) != "DDS ") return std::nullopt;
    if (ReadU32(bytes, 4) != 124) return std::nullopt;
    const uint32_t flags = ReadU32(bytes, 8);
    const uint32_t height = ReadU32(bytes, 12);
    const uint32_t width = ReadU32(bytes, 16);
    const uint32_t mip_count = ReadU32(bytes, 28);
    // Checked before any pixel is decoded: a hostile file cannot make the
    // launcher allocate gigabytes.
    if (width == 0 || height == 0 || width > uint32_t(max_side) || height > uint32_t(max_side)) return std::nullopt;

    DecodedImage image;
    image.width = static_cast<int>(width);
    image.height = static_cast<int>(height);
    size_t offset = kHeaderEnd;
    UncompressedLayout raw;
    if (!ReadPixelFormat(bytes, image.format, raw, offset)) return std::nullopt;

    // The mip count is used only when its header flag is set, and it is capped at 15 levels; a
    // 4096-pixel side needs 13.
    uint32_t levels = (flags & kDdsdMipmapCount) && mip_count > 0 ? mip_count : 1;
    if (levels > 15) levels = 15;
    uint64_t w = width, h = height;
    for (uint32_t level = 0; level < levels; ++level) {
        const uint64_t size = LevelSize(image.format, raw, w, h);
        // Comparing size with the remaining bytes means offset + size is never computed, so it
        // cannot overflow. A truncated file keeps the levels before the cut, and it fails below
        // only when level 0 is incomplete.
        if (offset > bytes.size() || size > bytes.size() - offset) break;  // keep the complete levels only
        ImageLevel out;
        out.width = static_cast<int>(w);
        out.height = static_cast<int>(h);
        if (image.format == PixelFormat::RGBA8) {
            ExpandToRgba(reinterpret_cast<const unsigned char*>(bytes.data() + offset), raw, w * h, out.data);
        } else {
            out.data.assign(bytes.data() + offset, size);
        }
        image.levels.push_back(std::move(out));
        offset += size;
        // Both sides halve, never dropping below 1: 256x64 runs through 128x32 and 64x16 down to
        // 4x1, 2x1 and 1x1.
        w = std::max<uint64_t>(1, w / 2);
        h = std::max<uint64_t>(1, h / 2);
    }
    if (image.levels.empty()) return std::nullopt;
    return image;
}

// -----------------------------------------------------------------------------
// [SECTION] Other picture formats
// -----------------------------------------------------------------------------
std::optional<DecodedImage> DecodeImage(std::string_view bytes, int max_side) {
    // DDS is recognised by its magic before stb_image is tried, so its compressed levels are kept.
    if (bytes.size() >= 4 && bytes.substr(0, 4) == "DDS ") return DecodeDds(bytes, max_side);
    if (bytes.empty() || bytes.size() > size_t(INT32_MAX)) return std::nullopt;
    int w = 0, h = 0, channels = 0;
    // stb_image reads only the header here, so an oversized picture is refused before any pixel is
    // decoded.
    if (!stbi_info_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()), static_cast<int>(bytes.size()), &w, &h,
                               &channels))
        return std::nullopt;
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) return std::nullopt;
    stbi_uc* pixels = stbi_load_from_memory(reinterpret_cast<const stbi_uc*>(bytes.data()),
                                            static_cast<int>(bytes.size()), &w, &h, &channels, 4);
    if (!pixels) return std::nullopt;
    DecodedImage image;
    image.width = w;
    image.height = h;
    image.levels.push_back({w, h, std::string(reinterpret_cast<char*>(pixels), size_t(w) * size_t(h) * 4)});
    stbi_image_free(pixels);
    if (w <= 0 || h <= 0 || w > max_side || h > max_side) return std::nullopt;
    return image;
}

void ShrinkImage(DecodedImage& image, int max_side) {
    if (image.levels.empty() || (image.width <= max_side && image.height <= max_side)) return;
    if (image.format != PixelFormat::RGBA8) {
        // The first kept level is the first one within max_side, or else the last level even if it
        // is too large, so at least one level always stays. For example, a 4096x2048 image with
        // max_side 1024 starts at its 1024x512 level.
        size_t first = 0;
        while (first + 1 < image.levels.size() &&
               (image.levels[first].width > max_side || image.levels[first].height > max_side))
            ++first;
        image.levels.erase(image.levels.begin(), image.levels.begin() + static_cast<std::ptrdiff_t>(first));
        image.width = image.levels.front().width;
        image.height = image.levels.front().height;
        return;
    }
    const ImageLevel& src = image.levels.front();
    // One scale for both sides keeps the aspect: 1920x1080 with max_side 1024 gives a scale of
    // 0.5333, so the result is 1024x576.
    const double scale = double(max_side) / double(std::max(src.width, src.height));
    ImageLevel out;
    out.width = std::clamp(static_cast<int>(src.width * scale + 0.5), 1, max_side);
    out.height = std::clamp(static_cast<int>(src.height * scale + 0.5), 1, max_side);
    out.data.resize(size_t(out.width) * size_t(out.height) * 4);
    // A stride of 0 means tightly packed rows; if the resize fails, the image is left unchanged.
    if (!stbir_resize_uint8(reinterpret_cast<const unsigned char*>(src.data.data()), src.width, src.height, 0,
                            reinterpret_cast<unsigned char*>(out.data.data()), out.width, out.height, 0, 4))
        return;
    image.width = out.width;
    image.height = out.height;
    image.levels.assign(1, std::move(out));
}

// -----------------------------------------------------------------------------
// [SECTION] Null back end
// -----------------------------------------------------------------------------
namespace {
// Hands out 1, 2, 3 and so on as ids without touching a GPU, so every id is non-null and
// CreateTexture counts it as live.
class NullTextureBackend final : public TextureBackend {
public:
    ImTextureID Create(const DecodedImage&) override {
        return reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(++next_));
    }
    void Destroy(ImTextureID) override {}

private:
    uintptr_t next_ = 0;
};
}  // namespace

std::unique_ptr<TextureBackend> MakeNullTextureBackend() { return std::make_unique<NullTextureBackend>(); }

// -----------------------------------------------------------------------------
// [SECTION] Texture service
// -----------------------------------------------------------------------------
namespace {
struct TextureService {
    std::unique_ptr<TextureBackend> backend = MakeNullTextureBackend();
    std::vector<ImTextureID> released;  // destroyed after the frame is rendered
    size_t live = 0;
};

// Built on first use, so it exists whatever order static objects are initialised in.
TextureService& Service() {
    static TextureService service;
    return service;
}
}  // namespace

void SetTextureBackend(std::unique_ptr<TextureBackend> backend) {
    // Textures released so far are destroyed by the current back end before it is replaced; a null
    // argument restores the null back end.
    TexturesFrameRendered();
    Service().backend = backend ? std::move(backend) : MakeNullTextureBackend();
}

ImTextureID CreateTexture(const DecodedImage& image) {
    ImTextureID id = Service().backend->Create(image);
    if (id) ++Service().live;
    return id;
}

ImTextureID CreateTextureFromMemory(std::string_view bytes, int max_side) {
    std::optional<DecodedImage> image = DecodeImage(bytes, max_side);
    return image ? CreateTexture(*image) : nullptr;
}

std::optional<DecodedImage> DecodeImageFile(const std::string& path, int max_side) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    // No picture within the size limit comes near this; a larger file is not read.
    in.seekg(0, std::ios::end);
    const std::streamoff length = in.tellg();
    // Files over 256 MiB are refused, and so is a negative tellg, meaning the size could not be
    // found.
    if (length < 0 || length > (std::streamoff(256) << 20)) return std::nullopt;
    in.seekg(0);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return DecodeImage(bytes, max_side);
}

void ReleaseTextureAfterFrame(ImTextureID texture) {
    // Null ids are ignored, so the live count falls only for textures that were counted.
    if (texture) Service().released.push_back(texture);
}

void TexturesFrameRendered() {
    TextureService& s = Service();
    // Each queued id is destroyed and uncounted once, and the queue is then emptied for the next
    // frame.
    for (ImTextureID t : s.released) {
        s.backend->Destroy(t);
        --s.live;
    }
    s.released.clear();
}

size_t LiveTextureCount() { return Service().live; }
