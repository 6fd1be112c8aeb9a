// Reading one connection's proxy settings back from WinINet.
#include "proxy_settings.h"

#include "system_proxy.h"

namespace proxy {
namespace {

constexpr int kStringOptions = 3;  // server, bypass, auto-config URL

// The option array of one query; frees the strings WinINet allocated in it,
// whether or not the query as a whole succeeded.
class QueriedOptions {
 public:
  explicit QueriedOptions(SystemProxyApi& api) : api_(api) {
    options_[0].dwOption = INTERNET_PER_CONN_FLAGS;
    options_[1].dwOption = INTERNET_PER_CONN_PROXY_SERVER;
    options_[2].dwOption = INTERNET_PER_CONN_PROXY_BYPASS;
    options_[3].dwOption = INTERNET_PER_CONN_AUTOCONFIG_URL;
  }
  ~QueriedOptions() {
    for (int i = 1; i <= kStringOptions; ++i) {
      if (options_[i].Value.pszValue != nullptr) api_.FreeGlobal(options_[i].Value.pszValue);
    }
  }
  QueriedOptions(const QueriedOptions&) = delete;
  QueriedOptions& operator=(const QueriedOptions&) = delete;

  INTERNET_PER_CONN_OPTIONW* data() { return options_; }
  DWORD flags() const { return options_[0].Value.dwValue; }
  std::wstring Text(int index) const { return OptionalText(index).value_or(std::wstring()); }
  std::optional<std::wstring> OptionalText(int index) const {
    const wchar_t* value = options_[index].Value.pszValue;
    if (value == nullptr) return std::nullopt;
    return std::wstring(value);
  }

 private:
  SystemProxyApi& api_;
  INTERNET_PER_CONN_OPTIONW options_[1 + kStringOptions] = {};
};

}  // namespace

std::vector<std::wstring> SplitBypassText(const std::wstring& text) {
  std::vector<std::wstring> entries;
  if (text.empty()) return entries;
  size_t begin = 0;
  for (size_t end = text.find(L';'); end != std::wstring::npos; end = text.find(L';', begin)) {
    entries.push_back(text.substr(begin, end - begin));
    begin = end + 1;
  }
  entries.push_back(text.substr(begin));
  return entries;
}

namespace {

// One InternetQueryOptionW call for the connection (null: the LAN).
bool Query(SystemProxyApi& api, const wchar_t* connection, QueriedOptions& options) {
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options.data(), 1 + kStringOptions);
  std::wstring name = connection != nullptr ? std::wstring(connection) : std::wstring();
  list.pszConnection = connection != nullptr ? &name[0] : nullptr;
  DWORD size = sizeof(list);
  return api.QueryOption(nullptr, INTERNET_OPTION_PER_CONNECTION_OPTION, &list, &size) != FALSE;
}

}  // namespace

std::optional<ConnectionOptions> QueryConnectionOptions(SystemProxyApi& api,
                                                        const wchar_t* connection) {
  QueriedOptions options(api);
  if (!Query(api, connection, options)) return std::nullopt;
  return ConnectionOptions{options.flags(), options.OptionalText(1), options.OptionalText(2)};
}

std::optional<ProxySettings> QueryProxySettings(SystemProxyApi& api, const wchar_t* connection) {
  QueriedOptions options(api);
  if (!Query(api, connection, options)) return std::nullopt;
  ProxySettings settings;
  const DWORD flags = options.flags();
  settings.enabled = (flags & PROXY_TYPE_PROXY) != 0;
  settings.auto_detect = (flags & PROXY_TYPE_AUTO_DETECT) != 0;
  settings.server = options.Text(1);
  settings.bypass = SplitBypassText(options.Text(2));
  if ((flags & PROXY_TYPE_AUTO_PROXY_URL) != 0) settings.pac_url = options.Text(3);
  return settings;
}

}  // namespace proxy
