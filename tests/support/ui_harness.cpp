/*
 * Runs Dear ImGui with no window or GPU for tests. The constructor fixes the display size for both
 * the launcher's layout and ImGui, installs the null texture back end, builds the font atlas in
 * memory and creates a private context that each Frame makes current. Activations are queued by
 * Activate or Press and handed to ImGui at the start of the next frame. ItemId, ChildWindowName
 * and WasActivated read the current context's state after frames have run.
 */
#include "platform/display.h"
#include "platform/texture.h"
#include "support/ui_harness.h"
#include "ui/style.h"
#include "ui/window.h"

HeadlessUi::HeadlessUi(int display_width, int display_height) {
    // Set before ComputeWindowLayout, so the layout is worked out for this size.
    SetDisplayBoundsSource([display_width, display_height] { return DisplaySize{display_width, display_height}; });
    SetTextureBackend(MakeNullTextureBackend());
    ComputeWindowLayout();
    context_ = ImGui::CreateContext();
    ImGuiIO& io = ImGui::GetIO();
    // No ini file is read or written, so saved window positions from one run cannot change
    // another.
    io.IniFilename = nullptr;
    io.DisplaySize = ImVec2(static_cast<float>(display_width), static_cast<float>(display_height));
    io.DeltaTime = 1.0f / 60.0f;
    ApplyLauncherStyle();
    AddLauncherFonts(io);
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // NewFrame needs a built atlas; asking for its pixels builds it, and the pixels themselves are
    // not used.
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
    io.Fonts->SetTexID(reinterpret_cast<ImTextureID>(static_cast<uintptr_t>(1)));
}

HeadlessUi::~HeadlessUi() {
    ImGui::DestroyContext(context_);
    TexturesFrameRendered();
}

void HeadlessUi::Frame(const std::function<void()>& body) {
    ImGui::SetCurrentContext(context_);
    ImGui::NewFrame();
    // Handed over right after NewFrame and then cleared, so one Activate makes a single activation
    // request.
    if (pending_activation_) {
        ImGui::ActivateItem(pending_activation_);
        pending_activation_ = 0;
    }
    body();
    ImGui::EndFrame();
    ImGui::Render();
    TexturesFrameRendered();
}

void HeadlessUi::Frames(int count, const std::function<void()>& body) {
    for (int i = 0; i < count; ++i) Frame(body);
}

std::string HeadlessUi::TextOfFrame(ImVec2 size, const std::function<void()>& body) {
    std::string text;
    Frame([&] {
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(size);
        ImGui::Begin("Test", nullptr, ImGuiWindowFlags_NoDecoration);
        ImGui::LogToBuffer();
        body();
        // Copied before LogFinish, which ends the capture.
        text = GImGui->LogBuffer.c_str();
        ImGui::LogFinish();
        ImGui::End();
    });
    return text;
}

ImGuiID HeadlessUi::ItemId(const std::string& window, const std::string& label) {
    ImGuiWindow* w = ImGui::FindWindowByName(window.c_str());
    if (!w) return 0;
    // Hashed from the window's own id and the label, as for an item drawn at the window's top
    // level; 0 when the window was never drawn.
    return w->GetID(label.c_str());
}

std::string HeadlessUi::ChildWindowName(const std::string& parent, const std::string& child_label) {
    ImGuiWindow* w = ImGui::FindWindowByName(parent.c_str());
    if (!w) return std::string();
    const ImGuiID id = w->GetID(child_label.c_str());
    char buf[512];
    ImFormatString(buf, sizeof buf, "%s/%s_%08X", parent.c_str(), child_label.c_str(), id);
    return buf;
}

void HeadlessUi::Activate(ImGuiID id) { pending_activation_ = id; }

void HeadlessUi::Press(const std::string& window, ImGuiID id, const std::function<void()>& frame) {
    Activate(id);
    for (int i = 0; i < 2; ++i) {
        GImGui->NavWindow = ImGui::FindWindowByName(window.c_str());
        GImGui->NavId = id;
        frame();
    }
}

// An id of 0 never counts, so a failed ItemId lookup never reads as pressed.
bool HeadlessUi::WasActivated(ImGuiID id) { return id != 0 && GImGui->LastActiveId == id; }
