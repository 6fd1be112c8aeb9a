// Argument decoding and dispatch of the "proxy" channel's methods.
#include "proxy_method_call.h"

#include <optional>
#include <string>
#include <vector>

#include "../common/proxy_arguments.h"
#include "encodable_access.h"
#include "pac_proxy.h"
#include "proxy_settings.h"
#include "proxy_settings_value.h"
#include "saved_proxy.h"
#include "system_proxy.h"
#include "wide_text.h"

namespace proxy {
namespace {

using flutter::EncodableValue;
using Access = EncodableAccess;

// The settings map, or null when the arguments are malformed or WinINet
// cannot be read.
EncodableValue QueryProxy(SystemProxyApi& api, SavedSettingsStore& saved,
                          const EncodableValue* arguments) {
  const auto query = ReadQueryArguments<Access>(arguments);
  if (!query) return EncodableValue();
  const auto connection = query->connection
                              ? std::optional<std::wstring>(Utf8ToWide(*query->connection))
                              : std::nullopt;
  const auto settings = QueryProxySettings(api, connection ? connection->c_str() : nullptr);
  if (!settings) return EncodableValue();
  std::optional<bool> own;
  if (query->port) own = IsOwnSystemProxy(api, *query->port);
  return ProxySettingsValue(*settings, own, HasSavedProxy(saved));
}

// Empty unless the arguments are a map whose "url" is an acceptable auto-config URL.
std::optional<std::wstring> ReadPacUrl(const EncodableValue* arguments) {
  const auto text = ReadPacUrlText<Access>(arguments);
  if (!text) return std::nullopt;
  return CheckPacUrl(*text);
}

bool StopProxy(SystemProxyApi& api, SavedSettingsStore& saved, const EncodableValue* arguments) {
  const auto stop = ReadStopArguments<Access>(arguments);
  if (!stop) return false;
  return stop->restore ? RestoreSystemProxy(api, saved, stop->port)
                       : DisableSystemProxy(api, stop->port);
}

// False, with nothing changed, when the settings replaced could not be saved.
bool StartProxy(SystemProxyApi& api, SavedSettingsStore& saved, const EncodableValue* arguments) {
  const auto start = ReadStartArguments<Access>(arguments);
  if (!start || !SaveUserProxy(api, saved, start->port)) return false;
  EnableSystemProxy(api, start->port, start->bypass);
  return true;
}

}  // namespace

void HandleProxyMethodCall(SystemProxyApi& api, SavedSettingsStore& saved,
                           const flutter::MethodCall<EncodableValue>& method_call,
                           std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
  const std::string& name = method_call.method_name();
  if (name == "StopProxy") {
    result->Success(EncodableValue(StopProxy(api, saved, method_call.arguments())));
    return;
  }
  if (name == "StartProxy") {
    result->Success(EncodableValue(StartProxy(api, saved, method_call.arguments())));
    return;
  }
  if (name == "QueryProxy") {
    result->Success(QueryProxy(api, saved, method_call.arguments()));
    return;
  }
  if (name == "StartPac") {
    const auto url = ReadPacUrl(method_call.arguments());
    if (url) EnablePacProxy(api, *url);
    result->Success(EncodableValue(url.has_value()));
    return;
  }
  if (name == "StopPac") {
    const auto url = ReadPacUrl(method_call.arguments());
    result->Success(EncodableValue(url.has_value() && DisablePacProxy(api, *url)));
    return;
  }
  result->NotImplemented();
}

}  // namespace proxy
