#ifndef WAYGLASS_WIDE_TEXT_H_
#define WAYGLASS_WIDE_TEXT_H_

#include <optional>
#include <string>

namespace proxy {

// UTF-8 from the channel to UTF-16 for Windows; every invalid sequence becomes U+FFFD.
std::wstring Utf8ToWide(const std::string& text);

// The same, but empty when the text is not well-formed UTF-8, for values that
// must reach Windows exactly as given.
std::optional<std::wstring> StrictUtf8ToWide(const std::string& text);

// UTF-16 from Windows to UTF-8 for the channel; an unpaired surrogate becomes U+FFFD.
std::string WideToUtf8(const std::wstring& text);

}  // namespace proxy

#endif
