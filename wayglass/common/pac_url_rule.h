#ifndef WAYGLASS_COMMON_PAC_URL_RULE_H_
#define WAYGLASS_COMMON_PAC_URL_RULE_H_

// Platform-neutral: which auto-config URLs StartPac and StopPac accept, over
// the URL's UTF-16 units (Windows' wchar_t, char16_t elsewhere), so that every
// platform counts the length as Windows stores it. The platforms turn
// well-formed UTF-8 into those units and refuse the rest.

#include <cstddef>
#include <string_view>

namespace proxy {

// The longest auto-config URL accepted, in UTF-16 units.
constexpr size_t kMaxPacUrlLength = 2048;

template <typename Unit>
bool IsControlUnit(Unit unit) {
  return unit < 0x20 || (unit >= 0x7F && unit <= 0x9F);
}

template <typename Unit>
bool StartsWithSchemeIgnoringCase(std::basic_string_view<Unit> text, std::string_view scheme) {
  if (text.size() < scheme.size()) return false;
  for (size_t i = 0; i < scheme.size(); ++i) {
    Unit unit = text[i];
    if (unit >= 'A' && unit <= 'Z') unit = static_cast<Unit>(unit - 'A' + 'a');
    if (unit != static_cast<Unit>(scheme[i])) return false;
  }
  return true;
}

// 1 to kMaxPacUrlLength units, http:// or https:// (scheme in any letter
// case) followed by at least one unit, and no control unit (C0, DEL or C1).
template <typename Unit>
bool IsAcceptablePacUrl(std::basic_string_view<Unit> url) {
  if (url.size() > kMaxPacUrlLength) return false;
  for (const Unit unit : url) {
    if (IsControlUnit(unit)) return false;
  }
  for (const std::string_view scheme :
       {std::string_view("http://"), std::string_view("https://")}) {
    if (StartsWithSchemeIgnoringCase(url, scheme) && url.size() > scheme.size()) return true;
  }
  return false;
}

}  // namespace proxy

#endif
