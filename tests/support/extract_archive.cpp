/*
 * Runs InstallArchives on one archive with only progress set, returning ok.
 */
#include "support/extract_archive.h"

bool ExtractArchive(const std::string& archive, ExtractProgress* progress) {
    InstallOptions options;
    options.progress = progress;
    return InstallArchives({archive}, options).ok;
}
