#include "config/ini_file.h"

#include "config/text_util.h"
#include "platform/atomic_file.h"

#include <stdexcept>


// -----------------------------------------------------------------------------
// [SECTION] Section
// -----------------------------------------------------------------------------

const std::string* IniFile::Section::Find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : &entries_[it->second].second;
}

void IniFile::Section::Set(const std::string& key, const std::string& value) {
    auto it = index_.find(key);
    if (it != index_.end()) {
        entries_[it->second].second = value;  // keeps the key's first position
        return;
    }
    index_.emplace(key, entries_.size());
    entries_.emplace_back(key, value);
}

// -----------------------------------------------------------------------------
// [SECTION] Load and Save
// -----------------------------------------------------------------------------

bool IniFile::Load(const std::string& path, const IniLoadOptions& options) {
    std::string content;
    // A folder or an unreadable file under the name is a failed load, not an
    // empty store that a later save would write over the player's file.
    if (!ReadWholeFile(path, content)) return false;

    // Windows editors may begin the file with a UTF-8 byte-order mark, which
    // would hide the first section's header (and so every key under it).
    if (content.rfind("\xEF\xBB\xBF", 0) == 0) content.erase(0, 3);
    sections_.clear();
    index_.clear();
    truncated_ = false;
    std::string current;
    // Line by line as SplitLines cuts them (CR before LF belongs to the line
    // end; Trim removes any other stray CR, so both line-end styles load
    // alike), without a copy of every line held at once.
    const std::string_view text(content);
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        const size_t next = end == std::string_view::npos ? text.size() : end + 1;
        if (end == std::string_view::npos) end = text.size();
        const std::string line = Trim(text.substr(start, end - start));
        start = next;
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']' && line.size() >= 2) {
            current = Trim(std::string_view(line).substr(1, line.size() - 2));
            continue;
        }
        const size_t eq = line.find('=');
        if (eq == std::string::npos || current.empty()) continue;
        std::string key = Trim(std::string_view(line).substr(0, eq));
        std::string value = Trim(std::string_view(line).substr(eq + 1));
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (sections_.size() >= options.max_sections && !HasSection(current)) {
            truncated_ = true;
            break;
        }
        SetValue(current, key, value);
    }
    return true;
}

std::string IniFile::Text(std::string_view line_end) const {
    // A line break inside a name, key or value would end its line early and
    // turn the rest into a line of its own (a stray setting) at the next
    // load: it is written as a space instead.
    std::string out;
    for (const auto& [name, section] : sections_) {
        out += '[';
        out += OneLine(name);
        out += ']';
        out += line_end;
        for (const auto& [key, value] : section) {
            out += OneLine(key);
            out += " = ";
            out += OneLine(value);
            out += line_end;
        }
        out += line_end;
    }
    return out;
}

bool IniFile::Save(const std::string& path) const { return ReplaceFileContentsOrReport(path, Text(LineEndOfFile(path))); }

// -----------------------------------------------------------------------------
// [SECTION] Access
// -----------------------------------------------------------------------------

std::string IniFile::GetString(const std::string& section, const std::string& key, const std::string& def) const {
    auto it = index_.find(section);
    if (it == index_.end()) return def;
    const std::string* value = sections_[it->second].second.Find(key);
    return value ? *value : def;
}

bool IniFile::GetBool(const std::string& section, const std::string& key, bool def) const {
    std::string text = GetString(section, key, "");
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    return def;
}

bool IniFile::HasSection(const std::string& section) const { return index_.count(section) != 0; }

const IniFile::Section& IniFile::GetSection(const std::string& section) const {
    auto it = index_.find(section);
    // A caller that skipped HasSection gets an exception rather than a read
    // through a dangling reference.
    if (it == index_.end()) throw std::out_of_range("IniFile: no section " + section);
    return sections_[it->second].second;
}

void IniFile::SetValue(const std::string& section, const std::string& key, const std::string& value) {
    auto it = index_.find(section);
    if (it == index_.end()) {
        it = index_.emplace(section, sections_.size()).first;
        sections_.emplace_back(section, Section());
    }
    sections_[it->second].second.Set(key, value);
}

std::vector<std::string> IniFile::SectionNames() const {
    std::vector<std::string> names;
    names.reserve(sections_.size());
    for (const auto& entry : sections_) names.push_back(entry.first);
    return names;
}
