// Proxy auto-config: setting the script URL on every connection and switching
// it off again only when it is ours.
#include "pac_proxy.h"

#include "proxy_settings.h"
#include "system_proxy.h"
#include "wide_text.h"

namespace proxy {
std::optional<std::wstring> CheckPacUrl(const std::string& url) {
  auto wide = StrictUtf8ToWide(url);
  if (!wide || !IsAcceptablePacUrl(std::wstring_view(*wide))) return std::nullopt;
  return wide;
}

void EnablePacProxy(SystemProxyApi& api, const std::wstring& url) {
  std::wstring text = url;
  INTERNET_PER_CONN_OPTIONW options[2] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL;
  options[1].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  options[1].Value.pszValue = &text[0];
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options, 2);
  // As with a proxy server: the caller answers true once the URL was accepted.
  ApplyToAllConnections(api, list);
}

bool DisablePacProxy(SystemProxyApi& api, const std::wstring& url) {
  const auto lan = QueryProxySettings(api, nullptr);
  if (!lan || !lan->pac_url || *lan->pac_url != url) return false;
  // Only the flags: the URL stays stored, as the server does when a proxy is switched off.
  INTERNET_PER_CONN_OPTIONW options[1] = {};
  options[0].dwOption = INTERNET_PER_CONN_FLAGS;
  options[0].Value.dwValue = PROXY_TYPE_DIRECT;
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options, 1);
  return ApplyToAllConnections(api, list);
}

}  // namespace proxy
