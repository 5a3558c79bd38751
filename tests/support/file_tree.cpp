/*
 * Converts between folder trees on disk and maps of relative path to contents: WriteTree lays a
 * map out under a root, ReadTree reads one back, and Hidden lists a folder's dot-named entries.
 */
#include "support/file_tree.h"

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

void WriteTree(const fs::path& root, const Files& files) {
    for (const auto& [rel, data] : files) {
        fs::create_directories((root / rel).parent_path());
        // Binary mode writes the bytes unchanged, and the temporary stream closes at the end of
        // the statement.
        std::ofstream(root / rel, std::ios::binary) << data;
    }
}

Files ReadTree(const fs::path& root, bool empty_folders) {
    Files files;
    std::error_code ec;
    if (!fs::is_directory(root, ec)) return files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // The generic form uses '/' separators, so keys such as "a/b.txt" match on every platform.
        const std::string rel = e.path().lexically_relative(root).generic_string();
        if (e.is_directory()) {
            // The trailing slash keeps an empty folder's key apart from a file of the same name.
            if (empty_folders && fs::is_empty(e.path())) files[rel + "/"] = "";
            continue;
        }
        if (!e.is_regular_file()) continue;
        std::ifstream in(e.path(), std::ios::binary);
        files[rel] = std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    return files;
}

std::vector<std::string> Hidden(const fs::path& folder) {
    std::vector<std::string> hidden;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string()[0] == '.') hidden.push_back(it->path().filename().string());
    return hidden;
}
