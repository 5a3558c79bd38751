#pragma once
// The one preview slot shared by the saved games list and the mods manager.
#include <imgui.h>

#include <cstddef>
#include <string>

extern ImTextureID preview_texture;

// Tries stem + ".png" first (stem: the path up to its last '.'), then the path
// as given; a picture already decoded and uploaded fills preview_texture.
// Pictures are read and decoded by background jobs (kPreviewDecodeWorkers at
// a time, the rest queued), never on the frame thread: the first call for a
// file starts its job and leaves the slot as it was, and the caller draws its
// placeholder. The frame thread only uploads decoded pixels as textures, at
// the start of a frame and for at most kPreviewUploadBudgetMs a frame (the
// rest waits for the next one); each job's end and each upload wake the
// frame loop, so a caller that asks again every frame it is drawn shows the
// picture without input. While the ".png" is on its way the given path is not
// tried; a ".png" that cannot be decoded falls back to it.
//
// Textures are cached by path, size and modification time, so an unchanged
// file is decoded once; a changed one is decoded anew (its old texture goes).
// Pictures wider or taller than kMaxPreviewSide are refused from their header
// (a preview is drawn at 128 pixels at most; those larger than
// kPreviewTextureSide are shrunk to it), and at most kMaxCachedPreviews
// are kept, decoding or decoded: the least recently asked for goes first, its
// job dropped from the queue or its result discarded on arrival. A hostile
// catalogue of huge pictures then costs at most about 16 MB of textures.
void LoadPreviewTexture(std::string path);

inline constexpr int kMaxPreviewSide = 1024;
// A picture larger than this is shrunk on its decode job before the upload:
// twice the largest size a preview is drawn at, so the GPU (llvmpipe under
// Xvfb too) neither uploads nor samples 4 MB for a 128-pixel picture.
inline constexpr int kPreviewTextureSide = 256;
inline constexpr size_t kMaxCachedPreviews = 64;
inline constexpr int kPreviewDecodeWorkers = 2;
inline constexpr double kPreviewUploadBudgetMs = 3.0;

// Forgets every cached preview (the catalogue reload replaces the files), the
// decodes still queued and the pixels still waiting for an upload. The
// textures are released after the current frame has been rendered; the one
// in preview_texture stays valid until the slot holds another picture.
void DropPreviewCache();

// Cached pictures still being decoded or waiting for their upload.
size_t PreviewsInFlight();
