// Conversions between the channel's UTF-8 and Windows' UTF-16.
#include "wide_text.h"

#include <windows.h>

#include <climits>

namespace proxy {
namespace {

// Sizes and then fills: a first call with no buffer returns the length needed, and a second writes
// into a string of that length. Both UTF-8 entry points share this helper and differ in the flag
// that makes Windows reject malformed input.
std::optional<std::wstring> Convert(const std::string& text, DWORD flags) {
  if (text.empty()) return std::wstring();
  if (text.size() > static_cast<size_t>(INT_MAX)) return std::nullopt;
  const int length = static_cast<int>(text.size());
  const int units = MultiByteToWideChar(CP_UTF8, flags, text.data(), length, nullptr, 0);
  if (units <= 0) return std::nullopt;
  std::wstring wide(static_cast<size_t>(units), L'\0');
  MultiByteToWideChar(CP_UTF8, flags, text.data(), length, &wide[0], units);
  return wide;
}

}  // namespace

std::wstring Utf8ToWide(const std::string& text) {
  // Without MB_ERR_INVALID_CHARS every invalid sequence becomes U+FFFD.
  auto wide = Convert(text, 0);
  // With flags of 0, this fallback covers text over INT_MAX bytes or a failed sizing call.
  return wide ? *wide : std::wstring(1, L'\xFFFD');
}

std::optional<std::wstring> StrictUtf8ToWide(const std::string& text) {
  return Convert(text, MB_ERR_INVALID_CHARS);
}

std::string WideToUtf8(const std::wstring& text) {
  // A UTF-16 unit needs at most three UTF-8 bytes, so this cap keeps the byte count within an int.
  if (text.empty() || text.size() > static_cast<size_t>(INT_MAX / 3)) return std::string();
  const int length = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string();
  std::string narrow(static_cast<size_t>(bytes), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, &narrow[0], bytes, nullptr, nullptr);
  return narrow;
}

}  // namespace proxy
