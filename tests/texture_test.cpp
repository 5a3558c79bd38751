// Picture decoding (DDS read by the launcher, PNG through stb_image) and the
// texture service's deferred release, on small generated fixtures.
#include "platform/texture.h"
#include "support/game_folder.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <optional>
#include <string>

namespace {

// Copies v in host byte order over four bytes at offset at; the string must already be that long.
void Put32(std::string& s, size_t at, uint32_t v) { std::memcpy(&s[at], &v, 4); }

// The defaults describe an 8x8 single-level image with 32-bit pixels under the usual masks; dxgi
// is written only with a DX10 fourcc.
struct DdsSpec {
    int width = 8, height = 8, mips = 1;
    const char* fourcc = nullptr;  // "DXT1", "DXT5", "DX10" or null for RGB
    uint32_t bits = 32;
    uint32_t rmask = 0x00FF0000, gmask = 0x0000FF00, bmask = 0x000000FF, amask = 0xFF000000;
    uint32_t dxgi = 0;
};

// A DDS header followed by `payload` bytes of pixel data.
std::string MakeDds(const DdsSpec& s, size_t payload) {
    // A 128-byte header that starts with the magic; fields not set below stay zero.
    std::string out(128, '\0');
    std::memcpy(&out[0], "DDS ", 4);
    Put32(out, 4, 124);
    Put32(out, 8, 0x1007 | (s.mips > 1 ? 0x20000 : 0));
    Put32(out, 12, s.height);
    Put32(out, 16, s.width);
    Put32(out, 28, s.mips);
    Put32(out, 76, 32);
    if (s.fourcc) {
        Put32(out, 80, 0x4);
        std::memcpy(&out[84], s.fourcc, 4);
        // A DX10 fourcc adds a 20-byte extended header after the main one, with dxgi in its first
        // field.
        if (std::strcmp(s.fourcc, "DX10") == 0) {
            std::string ext(20, '\0');
            Put32(ext, 0, s.dxgi);
            Put32(ext, 4, 3);
            out += ext;
        }
    } else {
        // Without a fourcc the pixel format comes from the bit count and masks, and an alpha mask
        // also sets an extra flag.
        Put32(out, 80, 0x40 | (s.amask ? 0x1 : 0));
        Put32(out, 88, s.bits);
        Put32(out, 92, s.rmask);
        Put32(out, 96, s.gmask);
        Put32(out, 100, s.bmask);
        Put32(out, 104, s.amask);
    }
    // Filler pixel bytes; only their count matters to these tests.
    for (size_t i = 0; i < payload; ++i) out.push_back(static_cast<char>(i * 7));
    return out;
}

TEST(DecodeDds, FormatsAndLevels) {
    struct Case {
        const char* what;
        DdsSpec spec;
        size_t payload;
        PixelFormat format;
        size_t levels;
    };
    DdsSpec dxt1;
    dxt1.fourcc = "DXT1";
    DdsSpec dxt5;
    dxt5.fourcc = "DXT5";
    dxt5.mips = 4;
    DdsSpec dxt3;
    dxt3.fourcc = "DXT3";
    DdsSpec rgb24;
    rgb24.bits = 24;
    rgb24.amask = 0;
    DdsSpec bc3;
    bc3.fourcc = "DX10";
    bc3.dxgi = 77;
    DdsSpec bgra10;
    bgra10.fourcc = "DX10";
    bgra10.dxgi = 87;
    // Level sizes come from 4x4 blocks. An 8x8 DXT5 needs four 16-byte blocks (64), and its 4x4,
    // 2x2 and 1x1 levels one block each (16). So 64+16+5 bytes hold two whole levels, and the cut
    // third level is dropped.
    const Case cases[] = {
        {"DXT1 8x8: four 8-byte blocks", dxt1, 32, PixelFormat::DXT1, 1},
        {"DXT5 with mips 8,4,2,1", dxt5, 64 + 16 + 16 + 16, PixelFormat::DXT5, 4},
        {"DXT5 with a truncated mip chain keeps the complete levels", dxt5, 64 + 16 + 5, PixelFormat::DXT5, 2},
        {"DXT3", dxt3, 64, PixelFormat::DXT3, 1},
        {"uncompressed 24-bit", rgb24, 8 * 8 * 3, PixelFormat::RGBA8, 1},
        {"DX10 header, BC3", bc3, 64, PixelFormat::DXT5, 1},
        {"DX10 header, B8G8R8A8", bgra10, 8 * 8 * 4, PixelFormat::RGBA8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto image = DecodeDds(MakeDds(c.spec, c.payload));
        ASSERT_TRUE(image.has_value());
        EXPECT_EQ(image->format, c.format);
        EXPECT_EQ(image->width, 8);
        EXPECT_EQ(image->levels.size(), c.levels);
    }
}

TEST(DecodeDds, UncompressedChannelsFollowTheMasks) {
    DdsSpec spec;
    spec.width = spec.height = 1;
    std::string dds = MakeDds(spec, 0);
    dds += std::string("\x10\x20\x30\x40", 4);  // B G R A in memory for the usual masks
    auto image = DecodeDds(dds);
    ASSERT_TRUE(image);
    // The four bytes read as one little-endian word, so the third byte falls under the red mask
    // and comes out first and the first byte under blue; the output is R, G, B, A.
    EXPECT_EQ(image->levels[0].data, std::string("\x30\x20\x10\x40", 4));

    spec.bits = 24;
    spec.amask = 0;
    dds = MakeDds(spec, 0) + std::string("\x10\x20\x30", 3);
    image = DecodeDds(dds);
    ASSERT_TRUE(image);
    // With no alpha mask, the decoded pixel gets alpha 0xff.
    EXPECT_EQ(image->levels[0].data, std::string("\x30\x20\x10\xff", 4));
}

TEST(DecodeDds, MalformedFilesGiveNothing) {
    DdsSpec dxt1;
    dxt1.fourcc = "DXT1";
    std::string good = MakeDds(dxt1, 32);
    std::string wrong_magic = good;
    wrong_magic[0] = 'X';
    std::string huge = good;
    // The height at offset 12 is raised to 2^30, far beyond any acceptable side.
    Put32(huge, 12, 1u << 30);
    DdsSpec unknown;
    unknown.fourcc = "ATI2";
    DdsSpec odd_bits;
    odd_bits.bits = 16;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"truncated header", good.substr(0, 100)},
        {"truncated first level", good.substr(0, 128 + 31)},
        {"wrong magic", wrong_magic},
        {"absurd height", huge},
        {"unknown fourcc", MakeDds(unknown, 64)},
        {"16-bit uncompressed", MakeDds(odd_bits, 128)},
        {"DX10 header cut", MakeDds(DdsSpec{8, 8, 1, "DX10"}, 0).substr(0, 140)},
    };
    // Each malformed input must fail to decode and must also give a null texture.
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        EXPECT_FALSE(DecodeDds(bytes).has_value());
        EXPECT_EQ(CreateTextureFromMemory(bytes), nullptr);
    }
}

std::string MakePng(int w, int h) {
    // Every channel of every pixel is 200; only the dimensions matter here.
    std::vector<unsigned char> rgba(size_t(w) * h * 4, 200);
    std::string out;
    // The callback appends each chunk stb produces to out, passed in as the context.
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, h, 4, rgba.data(), w * 4);
    return out;
}

// A hostile preview can claim any size in its header; the limit is checked
// there, before any pixel is decoded.
TEST(Textures, PicturesAboveTheSideLimitAreRefusedFromTheirHeader) {
    std::string claims_huge = MakePng(1, 1);
    for (int i = 0; i < 4; ++i) {
        claims_huge[16 + i] = static_cast<char>((30000u >> (24 - 8 * i)) & 0xFF);  // IHDR width, big-endian
        claims_huge[20 + i] = static_cast<char>((30000u >> (24 - 8 * i)) & 0xFF);  // IHDR height
    }
    DdsSpec wide_dxt1;
    wide_dxt1.fourcc = "DXT1";
    wide_dxt1.height = 4;
    wide_dxt1.width = 4096;
    // A 4096x4 DXT1 is 1024 blocks of 8 bytes (8192); at 4097 wide the block count rounds up to
    // 1025.
    const std::string dds_at_limit = MakeDds(wide_dxt1, 1024 * 8);
    wide_dxt1.width = 4097;
    const std::string dds_over = MakeDds(wide_dxt1, 1025 * 8);
    const std::pair<const char*, std::pair<std::string, bool>> cases[] = {
        {"png 4096 wide", {MakePng(4096, 1), true}},
        {"png 4097 wide", {MakePng(4097, 1), false}},
        {"png 4097 high", {MakePng(1, 4097), false}},
        {"png header claiming 30000 x 30000", {claims_huge, false}},
        {"dds 4096 wide", {dds_at_limit, true}},
        {"dds 4097 wide", {dds_over, false}},
    };
    for (const auto& [what, c] : cases) {
        SCOPED_TRACE(what);
        EXPECT_EQ(DecodeImage(c.first).has_value(), c.second);
    }
}

TEST(Textures, PngAndDdsFilesThroughTheNullBackEnd) {
    // The null back end lets textures be created and counted without a GPU.
    SetTextureBackend(MakeNullTextureBackend());
    TempDir dir;
    const std::string png = (dir.path() / "a.png").string();
    std::ofstream(png, std::ios::binary) << MakePng(5, 3);
    DdsSpec dxt1;
    dxt1.fourcc = "DXT1";
    const std::string dds = (dir.path() / "a.dds").string();
    std::ofstream(dds, std::ios::binary) << MakeDds(dxt1, 32);

    auto decoded = DecodeImage(MakePng(5, 3));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->width, 5);
    EXPECT_EQ(decoded->height, 3);
    EXPECT_EQ(decoded->levels[0].data.size(), 5u * 3u * 4u);

    // Counted relative to this, as other textures may already be alive.
    const size_t before = LiveTextureCount();
    // A file's picture as the previews get it: decoded (on a worker there),
    // then uploaded.
    const auto from_file = [](const std::string& path) -> ImTextureID {
        const std::optional<DecodedImage> image = DecodeImageFile(path);
        return image ? CreateTexture(*image) : nullptr;
    };
    ImTextureID a = from_file(png);
    ImTextureID b = from_file(dds);
    EXPECT_NE(a, nullptr);
    EXPECT_NE(b, nullptr);
    EXPECT_NE(a, b);
    // A missing file decodes to nothing, so no texture is made and the count stays the same.
    EXPECT_EQ(from_file((dir.path() / "missing.png").string()), nullptr);
    EXPECT_EQ(LiveTextureCount(), before + 2);

    // Released textures survive until the frame that drew them is rendered.
    ReleaseTextureAfterFrame(a);
    ReleaseTextureAfterFrame(b);
    // Release only queues; both still count until the frame is marked rendered.
    EXPECT_EQ(LiveTextureCount(), before + 2);
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), before);
}

}  // namespace

// A picture larger than it is drawn is made to fit before its upload: RGBA8
// resampled with its aspect kept, a compressed one by its smaller levels.
TEST(Textures, ShrinkImageFitsTheSide) {
    DdsSpec dxt1_mips{64, 64, 7, "DXT1"};
    DdsSpec dxt1_one{64, 64, 1, "DXT1"};
    // A 64x64 DXT1 needs 16x16 blocks of 8 bytes (2048), then 512, 128, 32, and 8 for each of the
    // 4, 2 and 1 pixel levels, since a partial block still takes a whole one: seven levels.
    const size_t dxt1_mips_bytes = 2048 + 512 + 128 + 32 + 8 + 8 + 8;
    struct Case {
        const char* name;
        std::string file;
        int max_side;
        int width, height;  // after the shrink
        size_t levels;
    };
    // 1024x512 shrunk to 256 keeps its aspect as 256x128. The DXT1 with mips shrunk to 16 starts
    // at its 16x16 level, leaving the 16, 8, 4, 2 and 1 levels: five in all.
    const Case cases[] = {
        {"wide png", MakePng(1024, 512), 256, 256, 128, 1},
        {"png within the side: as it is", MakePng(100, 40), 256, 100, 40, 1},
        {"thin png keeps a row", MakePng(1000, 1), 256, 256, 1, 1},
        {"dxt1 starts at the level that fits", MakeDds(dxt1_mips, dxt1_mips_bytes), 16, 16, 16, 5},
        {"dxt1 without smaller levels: as it is", MakeDds(dxt1_one, 2048), 16, 64, 64, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<DecodedImage> image = DecodeImage(c.file);
        ASSERT_TRUE(image.has_value());
        ShrinkImage(*image, c.max_side);
        EXPECT_EQ(image->width, c.width);
        EXPECT_EQ(image->height, c.height);
        ASSERT_EQ(image->levels.size(), c.levels);
        EXPECT_EQ(image->levels[0].width, c.width);
        EXPECT_EQ(image->levels[0].height, c.height);
        // Only RGBA8 data has a size fixed by width and height; compressed levels are checked by
        // their count.
        if (image->format == PixelFormat::RGBA8) {
            EXPECT_EQ(image->levels[0].data.size(), size_t(c.width) * c.height * 4);
        }
    }
}
