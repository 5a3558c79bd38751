// Any text as a pasted profile code or a profile file: reading must never
// crash, and whatever reads back must hold within the bounds and survive a
// second trip (a code made from it reads back the same).
#include "profiles/profile_share.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace {

void CheckReadable(const SharedRead& read) {
    if (!read.profile) {
        if (read.error == ShareError::none) std::abort();
        return;
    }
    const SharedProfile& s = *read.profile;
    if (s.name.empty() || s.name.size() > 255 || s.mods.size() > kMaxSharedMods ||
        s.catalogue.size() > kMaxCatalogueAddress)
        std::abort();
    SharedProfile coded = s;
    for (SharedMod& m : coded.mods) m.manifest = m.manifest.substr(0, 16);
    const SharedRead again = DecodeProfileCode(ProfileCode(s));
    if (!again.profile || !(*again.profile == coded)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    CheckReadable(DecodeProfileCode(text));
    CheckReadable(ParseSharedProfileFile(text));
    return 0;
}
