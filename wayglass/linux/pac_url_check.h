#ifndef WAYGLASS_LINUX_PAC_URL_CHECK_H_
#define WAYGLASS_LINUX_PAC_URL_CHECK_H_

#include <optional>
#include <string>

namespace proxy {

// The URL unchanged, or empty unless it is well-formed UTF-8 whose UTF-16
// form passes the shared rule (common/pac_url_rule.h), as on Windows.
std::optional<std::string> CheckPacUrl(const std::string& url);

}  // namespace proxy

#endif
