#include "core/shutdown.h"
#include "core/tasks.h"
#include "platform/texture.h"
#include "support/game_folder.h"
#include "support/ui_harness.h"
#include "ui/preview.h"

#include <stb_image_write.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>
#include <vector>

namespace {

// A picture whose width tells which file became the texture.
std::string PngOfWidth(int w) {
    std::vector<unsigned char> rgba(size_t(w) * 2 * 4, 90);
    std::string out;
    stbi_write_png_to_func(
        [](void* ctx, void* data, int size) { static_cast<std::string*>(ctx)->append(static_cast<char*>(data), size); },
        &out, w, 2, 4, rgba.data(), w * 4);
    return out;
}

// Asks for `path` as a frame that draws it does, and hands the decode jobs'
// results back as the start of each frame does, until its picture is in the
// slot or nothing is left to wait for (a missing or broken file). The bound
// is generous: a decode takes milliseconds.
void LoadSettled(const std::string& path) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (true) {
        LoadPreviewTexture(path);
        if (PreviewsInFlight() == 0) return;
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "no decode result for " << path;
            return;
        }
        Tasks::DrainFrameTasks();
        std::this_thread::yield();
    }
}

// Remembers the width of every texture it creates and counts creations.
class RecordingBackend final : public TextureBackend {
public:
    explicit RecordingBackend(std::map<ImTextureID, int>* widths,
                              std::chrono::microseconds upload_time = std::chrono::microseconds(0))
        : widths_(widths), upload_time_(upload_time) {}
    ImTextureID Create(const DecodedImage& image) override {
        // A slow GPU upload, for the upload budget.
        if (upload_time_.count() > 0) std::this_thread::sleep_for(upload_time_);
        auto id = reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(++next_));
        (*widths_)[id] = image.width;
        return id;
    }
    void Destroy(ImTextureID id) override { widths_->erase(id); }

private:
    std::map<ImTextureID, int>* widths_;
    std::chrono::microseconds upload_time_;
    uintptr_t next_ = 1000;
};

class PreviewTest : public ::testing::Test {
protected:
    void SetUp() override { SetTextureBackend(std::make_unique<RecordingBackend>(&widths)); }
    void TearDown() override {
        preview_texture = nullptr;
        DropPreviewCache();
        StartAfresh("core/tasks");    // the jobs still running end, their results dropped
        SetTextureBackend(nullptr);  // also destroys what is pending
    }
    // Width of the texture in the slot; 0 for an empty slot.
    int Shown() const {
        if (!preview_texture) return 0;
        auto it = widths.find(preview_texture);
        return it == widths.end() ? -1 : it->second;
    }
    std::map<ImTextureID, int> widths;  // live textures
};

}  // namespace

TEST_F(PreviewTest, PngBeforeGivenPath) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::string, int>> files;  // relative path, picture width
        std::string load;
        int shown;  // width of the picture in the slot, 0 for none
    };
    const std::vector<Case> cases = {
        {"png beside dds wins", {{"s/a.png", 2}, {"s/a.dds", 3}}, "s/a.dds", 2},
        {"dds alone", {{"s/a.dds", 3}}, "s/a.dds", 3},
        {"neither", {}, "s/a.dds", 0},
        {"broken png falls back to the file", {{"s/a.png", -1}, {"s/a.dds", 3}}, "s/a.dds", 3},
        {"no dot: path + .png first", {{"s/shot.png", 2}, {"s/shot", 3}}, "s/shot", 2},
        {"no dot: the path itself", {{"s/shot", 3}}, "s/shot", 3},
        {"dot in folder name cuts there", {{"saves.png", 4}, {"saves.v2/shot", 3}}, "saves.v2/shot", 4},
        {"dot in folder name, no cut file", {{"saves.v2/shot", 3}, {"saves.v2/shot.png", 2}}, "saves.v2/shot", 3},
        {"backslash path", {{"s/a.png", 2}}, "s\\a.dds", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempGameFolder game;
        for (const auto& [path, width] : c.files) game.Write(path, width < 0 ? "not a picture" : PngOfWidth(width));
        preview_texture = nullptr;
        LoadSettled(game.Path(c.load));
        EXPECT_EQ(Shown(), c.shown);
    }
}

// A picture larger than it is ever drawn is shrunk before it is uploaded.
TEST_F(PreviewTest, LargePicturesAreShrunkBeforeTheUpload) {
    TempGameFolder game;
    game.Write("large.png", PngOfWidth(kMaxPreviewSide));
    game.Write("small.png", PngOfWidth(kPreviewTextureSide));
    LoadSettled(game.Path("large.png"));
    EXPECT_EQ(Shown(), kPreviewTextureSide);
    LoadSettled(game.Path("small.png"));
    EXPECT_EQ(Shown(), kPreviewTextureSide);
}

TEST_F(PreviewTest, FailedLoadKeepsTheSlot) {
    TempGameFolder game;
    game.Write("a.png", PngOfWidth(2));
    LoadSettled(game.Path("a.png"));
    ASSERT_EQ(Shown(), 2);
    LoadSettled(game.Path("missing.dds"));
    EXPECT_EQ(Shown(), 2);
}

TEST_F(PreviewTest, CacheReusesAndRefreshes) {
    TempGameFolder game;
    game.Write("p/a.png", PngOfWidth(2));
    const size_t base = LiveTextureCount();

    LoadSettled(game.Path("p/a.dds"));
    const ImTextureID first = preview_texture;
    preview_texture = nullptr;
    LoadPreviewTexture(game.Path("p/a.dds"));
    EXPECT_EQ(preview_texture, first);
    EXPECT_EQ(LiveTextureCount(), base + 1);

    // A changed file (other size) is decoded anew; the old texture goes once
    // the frame is rendered.
    game.Write("p/a.png", PngOfWidth(5));
    LoadSettled(game.Path("p/a.dds"));
    EXPECT_NE(preview_texture, first);
    EXPECT_EQ(Shown(), 5);
    EXPECT_EQ(widths.count(first), 1u);  // still drawable this frame
    TexturesFrameRendered();
    EXPECT_EQ(widths.count(first), 0u);
    EXPECT_EQ(LiveTextureCount(), base + 1);
}

// A hostile catalogue of huge pictures: a picture wider than a preview is
// ever drawn is not shown, and only so many stay decoded, the least recently
// asked for going first.
TEST_F(PreviewTest, PreviewsAreBoundedInSizeAndInNumber) {
    TempGameFolder game;
    game.Write("huge.png", PngOfWidth(kMaxPreviewSide + 1));
    LoadSettled(game.Path("huge.png"));
    EXPECT_EQ(preview_texture, nullptr);

    const size_t base = LiveTextureCount();
    const int count = static_cast<int>(kMaxCachedPreviews) + 5;
    for (int i = 1; i <= count; ++i) game.Write("p" + std::to_string(i) + ".png", PngOfWidth(i));
    for (int i = 1; i <= count; ++i) {
        LoadSettled(game.Path("p" + std::to_string(i) + ".png"));
        LoadSettled(game.Path("p1.png"));  // asked for all along: stays
    }
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), base + kMaxCachedPreviews);
    EXPECT_EQ(Shown(), 1);
    // The most recent ones and the one asked for all along are still decoded.
    for (int i : {1, count, count - 1}) {
        LoadPreviewTexture(game.Path("p" + std::to_string(i) + ".png"));
        EXPECT_EQ(Shown(), i);
    }
    EXPECT_EQ(LiveTextureCount(), base + kMaxCachedPreviews);
}

TEST_F(PreviewTest, DropKeepsTheShownTextureUntilTheSlotMovesOn) {
    TempGameFolder game;
    game.Write("a.png", PngOfWidth(2));
    game.Write("b.png", PngOfWidth(3));
    LoadSettled(game.Path("b.png"));
    LoadSettled(game.Path("a.png"));
    const size_t before = LiveTextureCount();

    DropPreviewCache();
    TexturesFrameRendered();
    EXPECT_EQ(Shown(), 2);  // the saves list may still draw it
    EXPECT_EQ(LiveTextureCount(), before - 1);

    preview_texture = nullptr;
    LoadSettled(game.Path("b.png"));  // decoded again: the cache was dropped
    EXPECT_EQ(Shown(), 3);
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), before - 1);
}

TEST(PreviewFrames, LiveTextureCountStaysFlat) {
    TempGameFolder game;
    HeadlessUi ui;
    game.Write("mods/one.png", PngOfWidth(2));
    game.Write("mods/two.dds", PngOfWidth(3));
    game.Write("mods/broken.png", "junk");
    const size_t base = LiveTextureCount();
    // Like the mods screen: every visible preview loaded and drawn each frame.
    auto frame = [&] {
        ImGui::Begin("previews");
        for (const char* name : {"mods/one.dds", "mods/two.dds", "mods/broken.png", "mods/none.dds"}) {
            preview_texture = nullptr;
            LoadPreviewTexture(game.Path(name));
            if (preview_texture) ImGui::Image(preview_texture, ImVec2(32, 32));
        }
        ImGui::End();
    };
    // Each frame starts by taking the decode jobs' results, as the shell's do.
    auto shell_frame = [&] {
        Tasks::DrainFrameTasks();
        ui.Frame(frame);
    };
    // The first frames show placeholders until every picture is decoded.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    do shell_frame();
    while (PreviewsInFlight() > 0 && std::chrono::steady_clock::now() < deadline);
    const size_t after_first = LiveTextureCount();
    EXPECT_EQ(after_first, base + 2);
    size_t decoding = 0;  // frames that found a picture on its way again
    for (int i = 0; i < 200; ++i) {
        shell_frame();
        decoding += PreviewsInFlight() > 0 ? 1 : 0;
    }
    EXPECT_EQ(LiveTextureCount(), after_first);
    EXPECT_EQ(decoding, 0u);

    preview_texture = nullptr;
    DropPreviewCache();
    ui.Frame([] {});
    EXPECT_EQ(LiveTextureCount(), base);
}

// Many pictures decoded at once reach the GPU over several frames, at most
// the budget's worth per frame, and none is lost.
TEST(PreviewUploads, AFrameUploadsWithinItsBudget) {
    TempGameFolder game;
    std::map<ImTextureID, int> widths;
    // 2 ms an upload: a 3 ms budget takes two a frame (the second starts
    // within it and ends past it), never three.
    SetTextureBackend(std::make_unique<RecordingBackend>(&widths, std::chrono::milliseconds(2)));
    const int count = 12;
    const int most_per_frame = static_cast<int>(kPreviewUploadBudgetMs / 2.0) + 1;
    for (int i = 1; i <= count; ++i) game.Write("p" + std::to_string(i) + ".png", PngOfWidth(i));
    auto ask_for_all = [&] {
        for (int i = 1; i <= count; ++i) LoadPreviewTexture(game.Path("p" + std::to_string(i) + ".png"));
    };
    ask_for_all();
    // Every picture decoded before any frame takes a result.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (Tasks::QueuedForFrame() < static_cast<size_t>(count) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(Tasks::QueuedForFrame(), static_cast<size_t>(count));

    int frames_with_uploads = 0;
    int most = 0;
    while (PreviewsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) {
        const size_t before = widths.size();
        Tasks::DrainFrameTasks();
        ask_for_all();
        const int uploaded = static_cast<int>(widths.size() - before);
        most = std::max(most, uploaded);
        frames_with_uploads += uploaded > 0 ? 1 : 0;
    }
    EXPECT_EQ(widths.size(), static_cast<size_t>(count));
    EXPECT_LE(most, most_per_frame);
    EXPECT_GE(frames_with_uploads, count / most_per_frame);
    EXPECT_EQ(Tasks::QueuedForFrame(), 0u) << "no upload round left over once all are up";
    for (int i = 1; i <= count; ++i) {
        preview_texture = nullptr;
        LoadPreviewTexture(game.Path("p" + std::to_string(i) + ".png"));
        EXPECT_EQ(widths.count(preview_texture) ? widths[preview_texture] : 0, i);
    }
    preview_texture = nullptr;
    DropPreviewCache();
    SetTextureBackend(nullptr);
}

// A file replaced while its decode is queued or running: whichever of the two
// pictures the job read, the cache ends with the new one, and the old one's
// pixels or texture do not stay behind.
TEST_F(PreviewTest, APictureReplacedWhileItsDecodeRunsEndsAsTheNewOne) {
    TempGameFolder game;
    const size_t base = LiveTextureCount();
    // The job reads the file before, during or after the replacement: each
    // round lands somewhere else among those.
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        const std::string name = "r" + std::to_string(round) + ".png";
        game.Write(name, PngOfWidth(2));
        preview_texture = nullptr;
        LoadPreviewTexture(game.Path(name));  // the decode starts
        game.Write(name, PngOfWidth(7));      // other size: another file state
        if (round % 2) Tasks::WaitForWorkers();  // the old picture's result is queued
        LoadSettled(game.Path(name));
        EXPECT_EQ(Shown(), 7);
        TexturesFrameRendered();
        EXPECT_EQ(LiveTextureCount(), base + round + 1);
        EXPECT_EQ(widths.size(), static_cast<size_t>(round + 1));
    }
}

// Eviction goes by the last request, whether the pictures are decoded or
// still in a job; an evicted picture's job is dropped or its result discarded.
TEST_F(PreviewTest, EvictionStaysLeastRecentlyAskedWhileDecodesRun) {
    TempGameFolder game;
    const size_t base = LiveTextureCount();
    auto name = [](int i) { return "p" + std::to_string(i) + ".png"; };
    const int cap = static_cast<int>(kMaxCachedPreviews);
    for (int i = 1; i <= cap + 3; ++i) game.Write(name(i), PngOfWidth(i));
    for (int i = 1; i <= cap; ++i) LoadSettled(game.Path(name(i)));
    LoadPreviewTexture(game.Path(name(1)));  // asked for again: now the most recent
    // Three new ones in one frame, their decodes not yet done: p2, p3 and p4
    // go, not p1.
    for (int i = cap + 1; i <= cap + 3; ++i) LoadPreviewTexture(game.Path(name(i)));
    EXPECT_EQ(PreviewsInFlight(), 3u);
    for (int i = cap + 1; i <= cap + 3; ++i) LoadSettled(game.Path(name(i)));
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), base + kMaxCachedPreviews);
    for (int i : {1, 5, cap + 1, cap + 3}) {  // kept: shown at once, no decode
        preview_texture = nullptr;
        LoadPreviewTexture(game.Path(name(i)));
        EXPECT_EQ(Shown(), i) << name(i);
    }
    preview_texture = nullptr;
    LoadPreviewTexture(game.Path(name(2)));  // evicted: decoded anew
    EXPECT_EQ(preview_texture, nullptr);
    EXPECT_EQ(PreviewsInFlight(), 1u);

    // More pictures asked for in one frame than the cache holds: the first
    // ones are evicted while queued or decoding; none of them leaks.
    DropPreviewCache();
    for (int i = 1; i <= cap + 3; ++i) LoadPreviewTexture(game.Path(name(i)));
    EXPECT_EQ(PreviewsInFlight(), kMaxCachedPreviews);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (PreviewsInFlight() > 0 && std::chrono::steady_clock::now() < deadline) Tasks::DrainFrameTasks();
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), base + kMaxCachedPreviews);
    for (int i : {1, 2, 3}) {  // evicted before their decode ended
        preview_texture = nullptr;
        LoadPreviewTexture(game.Path(name(i)));
        EXPECT_EQ(preview_texture, nullptr) << name(i);
    }

    // Dropped while decoding: nothing is uploaded when the results arrive.
    DropPreviewCache();
    Tasks::WaitForWorkers();
    Tasks::DrainFrameTasks();
    Tasks::DrainFrameTasks();
    TexturesFrameRendered();
    EXPECT_EQ(LiveTextureCount(), base);
    EXPECT_EQ(PreviewsInFlight(), 0u);
}

// At shut-down no decode is started any more: the workers return at once,
// leaving the queued jobs, and the process's end waits for no picture.
TEST_F(PreviewTest, NoDecodeStartsAfterTheShutDown) {
    TempGameFolder game;
    for (int i = 1; i <= 8; ++i) game.Write("p" + std::to_string(i) + ".png", PngOfWidth(i));
    CancelRunningWork();
    for (int i = 1; i <= 8; ++i) LoadPreviewTexture(game.Path("p" + std::to_string(i) + ".png"));
    Tasks::WaitForWorkers();
    EXPECT_EQ(Tasks::QueuedForFrame(), 0u);  // no result: nothing was decoded
    EXPECT_EQ(PreviewsInFlight(), 8u);
    EXPECT_EQ(preview_texture, nullptr);
    DropPreviewCache();  // the queued jobs go with their entries
    StartAfresh("core/shutdown");
}
