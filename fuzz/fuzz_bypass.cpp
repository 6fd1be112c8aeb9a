// StartProxy's bypass list as GNOME's ignore-hosts and KDE's NoProxyFor get
// it. The input is the list, one pattern per line. Checked for both forms:
// the loopback entries come first; no entry is empty, repeated, or holds
// what breaks its reader (',' KDE's separator, ';', blanks, control
// characters, stray brackets; GNOME gets no brackets at all); a translated
// entry translates to itself; and KDE's list reads back from the keys
// StartProxy writes, through the same text edit that writes kioslaverc.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bypass_patterns.h"
#include "kde_proxy_values.h"
#include "kioslaverc_text.h"

namespace {

using proxy::BypassForm;

void Require(bool condition) {
    if (!condition) std::abort();
}

std::vector<std::string> Patterns(std::string_view input) {
    std::vector<std::string> patterns;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\n', start);
        if (end == std::string_view::npos) end = input.size();
        patterns.emplace_back(input.substr(start, end - start));
        start = end + 1;
    }
    return patterns;
}

bool BreaksAReader(std::string_view entry, BypassForm form) {
    for (const unsigned char c : entry) {
        if (c < 0x20 || c == 0x7F || c == ',' || c == ';' || c == ' ') return true;
        if (form == BypassForm::kGnome && (c == '[' || c == ']')) return true;
    }
    return false;
}

void CheckList(const std::vector<std::string>& patterns, BypassForm form) {
    const std::vector<std::string> list = proxy::DesktopBypassList(patterns, form);
    const size_t loopback = form == BypassForm::kKde ? 4 : 3;
    Require(list.size() >= loopback && list[0] == "localhost" && list[1] == "127.0.0.0/8" && list[2] == "::1");
    Require(std::set<std::string>(list.begin(), list.end()).size() == list.size());
    for (const auto& entry : list) {
        Require(!entry.empty() && !BreaksAReader(entry, form));
        const auto again = proxy::TranslateBypassElement(entry, form);
        bool found = false;
        for (const auto& translated : again) found = found || translated == entry;
        Require(found);
    }
}

void CheckKdeKeysReadBack(const std::vector<std::string>& patterns) {
    const std::string text = proxy::SetProxyGroupKeys("", proxy::KdeManualKeys(7890, patterns));
    const auto settings = proxy::KdeSettingsFromKeys(proxy::ReadProxyGroupKeys(text));
    Require(settings.bypass == proxy::DesktopBypassList(patterns, BypassForm::kKde));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto patterns = Patterns(std::string_view(reinterpret_cast<const char*>(data), size));
    CheckList(patterns, BypassForm::kGnome);
    CheckList(patterns, BypassForm::kKde);
    CheckKdeKeysReadBack(patterns);
    return 0;
}
