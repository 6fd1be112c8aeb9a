// Arbitrary kioslaverc text and values into the KDE proxy group's line edits, checking
// what they promise: every line they do not change is kept, in order; a second
// identical write changes nothing; what they write reads back the same through our
// reader (unless the text itself locks a key). Input: [keys][value bytes length]
// [values, split at NUL among the chosen keys][text].
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "kioslaverc_text.h"

namespace {

constexpr const char* kKeys[] = {"ProxyType", "httpProxy", "NoProxyFor", "Proxy Config Script", "AuthMode"};

std::vector<std::string_view> Lines(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

bool Chosen(const proxy::KeyValues& values, const std::string& key) {
    return std::ranges::any_of(values, [&](const auto& value) { return value.first == key; });
}

// The lines an edit may replace: plain, unlocked entries of our group for a chosen key.
std::vector<bool> Replaceable(const std::vector<std::string_view>& lines, const proxy::KeyValues& values) {
    std::vector<bool> replaceable;
    bool in_group = false;
    for (const auto text : lines) {
        const auto line = proxy::ParseKConfigLine(text);
        if (line.kind == proxy::KConfigLineKind::kHeader) {
            in_group = line.header.group == "Proxy Settings";
        }
        const auto& entry = line.entry;
        replaceable.push_back(in_group && line.kind == proxy::KConfigLineKind::kEntry && !entry.localised &&
                              !entry.locked && Chosen(values, entry.key));
    }
    return replaceable;
}

// A line an edit adds: one of the chosen keys, our group's header or a blank line.
bool IsAddedLine(std::string_view text, const proxy::KeyValues& values) {
    const auto line = proxy::ParseKConfigLine(text);
    if (line.kind == proxy::KConfigLineKind::kEntry) return Chosen(values, line.entry.key);
    if (line.kind == proxy::KConfigLineKind::kHeader) return line.header.group == "Proxy Settings";
    return text.find_first_not_of('\r') == std::string_view::npos;
}

void CheckKept(std::string_view before, std::string_view after, const proxy::KeyValues& values) {
    const auto old_lines = Lines(before);
    const auto new_lines = Lines(after);
    const auto replaceable = Replaceable(old_lines, values);
    size_t next = 0;
    for (size_t i = 0; i < old_lines.size(); ++i) {
        if (replaceable[i]) continue;
        // A last line without its '\n' gets one, in a CRLF file "\r\n".
        const bool unended = i + 1 == old_lines.size() && !before.ends_with('\n');
        const auto same = [&](std::string_view line) {
            return line == old_lines[i] || (unended && line.size() == old_lines[i].size() + 1 &&
                                            line.starts_with(old_lines[i]) && line.ends_with('\r'));
        };
        while (next < new_lines.size() && !same(new_lines[next])) {
            if (!IsAddedLine(new_lines[next], values)) std::abort();  // a line lost or changed
            ++next;
        }
        if (next == new_lines.size()) std::abort();
        ++next;
    }
}

std::optional<std::string> NoEnvironment(const std::string&) { return std::nullopt; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const unsigned chosen = static_cast<unsigned char>(input[0]);
    const size_t value_bytes = std::min<size_t>(static_cast<unsigned char>(input[1]), size - 2);
    std::string_view material = input.substr(2, value_bytes);
    const std::string_view text = input.substr(2 + value_bytes);

    proxy::KeyValues values;
    for (size_t k = 0; k < std::size(kKeys); ++k) {
        if ((chosen & (1u << k)) == 0) continue;
        const size_t end = std::min(material.find('\0'), material.size());
        values.emplace_back(kKeys[k], std::string(material.substr(0, end)));
        material.remove_prefix(std::min(end + 1, material.size()));
    }

    const std::string once = proxy::SetProxyGroupKeys(text, values);
    if (proxy::SetProxyGroupKeys(once, values) != once) std::abort();
    CheckKept(text, once, values);
    if (!proxy::ProxyKeysLocked(text, proxy::KeysOf(values))) {
        const auto keys = proxy::ReadProxyGroupKeys(once, NoEnvironment);
        for (const auto& [key, value] : values) {
            const auto found = keys.find(key);
            if (found == keys.end() || found->second != value) std::abort();
        }
    }
    return 0;
}
