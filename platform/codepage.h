#pragma once
// Text for drawing: language files and file names may be in UTF-8 or in the
// engine's Windows-1251 code page, and Dear ImGui draws only UTF-8.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Whether the bytes form valid UTF-8 (no overlong forms, no surrogates, no
// code points above U+10FFFF).
bool IsValidUtf8(std::string_view text);

// The length of the well-formed UTF-8 sequence at text[i] (i < size) with its
// code point in `cp`; 0 when the bytes there are not one (same rules as above).
size_t DecodeUtf8(std::string_view text, size_t i, uint32_t& cp);

// Valid UTF-8 passes unchanged; anything else is read as Windows-1251.
std::string Cp1251ToUtf8(std::string_view text);
