#include "config/engine_files.h"

#include "config/text_util.h"
#include "platform/atomic_file.h"
#include "platform/paths.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <vector>

namespace {

// Splits at every single space; two adjacent spaces give an empty word.
std::vector<std::string_view> SplitWords(std::string_view line) {
    std::vector<std::string_view> words;
    size_t start = 0;
    while (true) {
        size_t sp = line.find(' ', start);
        if (sp == std::string_view::npos) {
            words.push_back(line.substr(start));
            return words;
        }
        words.push_back(line.substr(start, sp - start));
        start = sp + 1;
    }
}

// Fields of an fsgame.ltx value, split at '|' like a getline loop: a trailing
// '|' adds no field, empty text gives none.
std::vector<std::string> SplitFields(std::string_view text) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (start < text.size()) {
        size_t bar = text.find('|', start);
        if (bar == std::string_view::npos) {
            fields.push_back(Trim(text.substr(start)));
            break;
        }
        fields.push_back(Trim(text.substr(start, bar - start)));
        start = bar + 1;
    }
    return fields;
}

}  // namespace

PathAliases LoadPathAliases(const std::string& path) {
    std::string content;
    if (!ReadWholeFile(path, content)) throw std::runtime_error("Could not open file: " + path);
    PathAliases aliases;
    for (const std::string& line : SplitLines(content)) {
        if (line.empty() || line[0] == ';') continue;  // not trimmed first: " ;x" is a line
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string name = Trim(std::string_view(line).substr(0, eq));
        if (name.empty()) continue;
        std::vector<std::string> fields = SplitFields(std::string_view(line).substr(eq + 1));
        std::string resolved;
        if (fields.size() >= 3) {
            const std::string& root = fields[2];
            if (!root.empty() && root[0] == '$') {
                auto it = aliases.find(root);
                if (it != aliases.end()) resolved = it->second;
            } else {
                resolved = root;
            }
            for (size_t i = 3; i < fields.size(); ++i) resolved += fields[i];
        }
        if (!resolved.empty()) aliases[name] = resolved;
    }
    return aliases;
}

std::string FindUserValue(const std::string& content, const std::string& name) {
    for (const std::string& line : SplitLines(content)) {
        std::vector<std::string_view> words = SplitWords(line);
        if (words.size() >= 2 && words[0] == name) return std::string(words[1]);
    }
    return std::string();
}

std::string ReadUserValue(const std::string& name, const std::string& path) {
    std::string content;
    if (!ReadWholeFile(path, content)) return std::string();
    return FindUserValue(content, name);
}

float ReadUserFloat(const std::string& name, const std::string& path) {
    return static_cast<float>(std::atof(ReadUserValue(name, path).c_str()));
}

int ReadUserInt(const std::string& name, const std::string& path) {
    return std::atoi(ReadUserValue(name, path).c_str());
}

bool ReadUserSwitch(const std::string& name, const std::string& path) { return ReadUserValue(name, path) == "on"; }

bool ReadUserBit(const std::string& name, const std::string& path) { return ReadUserValue(name, path) == "1"; }

bool WriteUserValue(const std::string& name, const std::string& value, const std::string& path) {
    std::string content, output;
    if (ReadWholeFile(path, content)) {
        // The engine and the player's editor may use CR LF; the rewrite keeps
        // whatever the file's first line uses.
        const std::string_view line_end = DetectLineEnd(content);
        for (const std::string& line : SplitLines(content)) {
            std::vector<std::string_view> words = SplitWords(line);
            if (words.size() >= 2 && words[0] == name)
                output += name + " " + value;
            else
                output += line;
            output += line_end;
        }
    } else {
        // A file that exists but cannot be read (or a folder of that name)
        // would be emptied by the rewrite, losing the player's whole
        // configuration: leave it alone.
        std::error_code ec;
        if (std::filesystem::symlink_status(ToFsPath(path), ec).type() != std::filesystem::file_type::not_found ||
            (ec && ec != std::errc::no_such_file_or_directory)) {
            ReportWriteFailure(path, "it exists but cannot be read as a file");
            return false;
        }
    }
    // Replaced whole or not at all: a crash or a full disk in the middle of
    // the write never leaves a truncated user.ltx.
    return ReplaceFileContentsOrReport(path, output);
}

std::string FormatUserFloat(float value) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%f", static_cast<double>(value));
    return buf;
}

bool WriteUserFloat(const std::string& name, float value, const std::string& path) {
    return WriteUserValue(name, FormatUserFloat(value), path);
}

bool WriteUserInt(const std::string& name, int value, const std::string& path) {
    return WriteUserValue(name, std::to_string(value), path);
}

bool WriteUserSwitch(const std::string& name, bool value, const std::string& path) {
    return WriteUserValue(name, value ? "on" : "off", path);
}

bool WriteUserBit(const std::string& name, bool value, const std::string& path) {
    return WriteUserValue(name, value ? "1" : "0", path);
}
