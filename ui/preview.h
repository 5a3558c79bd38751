#pragma once
// The one preview slot shared by the saved games list and the mods manager.
#include <imgui.h>

#include <cstddef>
#include <string>

extern ImTextureID preview_texture;

// Tries stem + ".png" first (stem: the path up to its last '.'), then the path
// as given; a success fills preview_texture. Decoded textures are cached by
// path, size and modification time, so an unchanged file is decoded once.
// Pictures wider or taller than kMaxPreviewSide are not shown (a preview is
// drawn at 128 pixels at most), and at most kMaxCachedPreviews are kept
// decoded: the least recently asked for goes first. A hostile catalogue of
// huge pictures then costs at most about 256 MB of textures.
void LoadPreviewTexture(std::string path);

inline constexpr int kMaxPreviewSide = 1024;
inline constexpr size_t kMaxCachedPreviews = 64;

// Forgets every cached preview (the catalogue reload replaces the files). The
// textures are released after the current frame has been rendered; the one in
// preview_texture stays valid until the slot holds another picture.
void DropPreviewCache();
