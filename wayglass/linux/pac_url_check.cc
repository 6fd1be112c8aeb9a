// The auto-config URL check: GLib's strict UTF-8 reading, then the shared rule.
#include "pac_url_check.h"

#include <glib.h>

#include <string_view>

#include "../common/pac_url_rule.h"

namespace proxy {

std::optional<std::string> CheckPacUrl(const std::string& url) {
  // NUL is a control character, refused anyway; GLib would stop reading at it.
  if (url.empty() || url.find('\0') != std::string::npos) return std::nullopt;
  // Refuses malformed UTF-8 and encoded surrogates, as Windows' strict conversion does.
  glong units = 0;
  g_autofree gunichar2* wide =
      g_utf8_to_utf16(url.data(), static_cast<glong>(url.size()), nullptr, &units, nullptr);
  if (wide == nullptr) return std::nullopt;
  const std::u16string_view view(reinterpret_cast<const char16_t*>(wide),
                                 static_cast<size_t>(units));
  if (!IsAcceptablePacUrl(view)) return std::nullopt;
  return url;
}

}  // namespace proxy
