// Argument decoding and dispatch of the "proxy" channel's methods.
#include "proxy_method_call.h"

#include <optional>
#include <string>
#include <vector>

#include "pac_proxy.h"
#include "proxy_settings.h"
#include "proxy_settings_value.h"
#include "system_proxy.h"
#include "wide_text.h"

namespace proxy {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

struct StartArguments {
  int32_t port = 0;
  std::vector<std::string> bypass;
};

const EncodableValue* Lookup(const EncodableValue* arguments, const char* key) {
  const auto* map = arguments ? std::get_if<EncodableMap>(arguments) : nullptr;
  if (map == nullptr) return nullptr;
  const auto found = map->find(EncodableValue(key));
  return found == map->end() ? nullptr : &found->second;
}

// Empty unless the arguments are a map with a 32-bit "port" and a
// "bypassDomain" list of strings only.
std::optional<StartArguments> ReadStartArguments(const EncodableValue* arguments) {
  const auto* port = Lookup(arguments, "port");
  const auto* domains = Lookup(arguments, "bypassDomain");
  const auto* port_value = port ? std::get_if<int32_t>(port) : nullptr;
  const auto* list = domains ? std::get_if<EncodableList>(domains) : nullptr;
  if (port_value == nullptr || list == nullptr) return std::nullopt;

  StartArguments start;
  start.port = *port_value;
  start.bypass.reserve(list->size());
  for (const auto& entry : *list) {
    const auto* text = std::get_if<std::string>(&entry);
    if (text == nullptr) return std::nullopt;
    start.bypass.push_back(*text);
  }
  return start;
}

// 0 when there is no map or no "port"; empty when "port" is there but not a
// 32-bit integer.
std::optional<int32_t> ReadStopPort(const EncodableValue* arguments) {
  const auto* port = Lookup(arguments, "port");
  if (port == nullptr) return 0;
  const auto* value = std::get_if<int32_t>(port);
  if (value == nullptr) return std::nullopt;
  return *value;
}

struct QueryArguments {
  std::optional<std::wstring> connection;  // empty: the LAN
  std::optional<int32_t> port;             // empty: no ownership test
};

bool IsAbsent(const EncodableValue* value) { return value == nullptr || value->IsNull(); }

// Empty when the arguments are neither absent nor a map, or when "connection"
// is neither absent nor a string without NUL, or "port" neither absent nor a
// 32-bit integer.
std::optional<QueryArguments> ReadQueryArguments(const EncodableValue* arguments) {
  if (!IsAbsent(arguments) && !std::holds_alternative<EncodableMap>(*arguments)) {
    return std::nullopt;
  }
  QueryArguments query;
  const auto* connection = Lookup(arguments, "connection");
  if (!IsAbsent(connection)) {
    const auto* name = std::get_if<std::string>(connection);
    if (name == nullptr || name->find('\0') != std::string::npos) return std::nullopt;
    query.connection = Utf8ToWide(*name);
  }
  const auto* port = Lookup(arguments, "port");
  if (!IsAbsent(port)) {
    const auto* value = std::get_if<int32_t>(port);
    if (value == nullptr) return std::nullopt;
    query.port = *value;
  }
  return query;
}

// The settings map, or null when the arguments are malformed or WinINet
// cannot be read.
EncodableValue QueryProxy(SystemProxyApi& api, const EncodableValue* arguments) {
  const auto query = ReadQueryArguments(arguments);
  if (!query) return EncodableValue();
  const auto settings =
      QueryProxySettings(api, query->connection ? query->connection->c_str() : nullptr);
  if (!settings) return EncodableValue();
  std::optional<bool> own;
  if (query->port) own = IsOwnSystemProxy(api, *query->port);
  return ProxySettingsValue(*settings, own);
}

// Empty unless the arguments are a map whose "url" is an acceptable auto-config URL.
std::optional<std::wstring> ReadPacUrl(const EncodableValue* arguments) {
  const auto* url = Lookup(arguments, "url");
  const auto* text = url ? std::get_if<std::string>(url) : nullptr;
  if (text == nullptr) return std::nullopt;
  return CheckPacUrl(*text);
}

}  // namespace

void HandleProxyMethodCall(SystemProxyApi& api,
                           const flutter::MethodCall<EncodableValue>& method_call,
                           std::unique_ptr<flutter::MethodResult<EncodableValue>> result) {
  const std::string& name = method_call.method_name();
  if (name == "StopProxy") {
    const auto port = ReadStopPort(method_call.arguments());
    result->Success(EncodableValue(port.has_value() && DisableSystemProxy(api, *port)));
    return;
  }
  if (name == "StartProxy") {
    const auto start = ReadStartArguments(method_call.arguments());
    if (start) EnableSystemProxy(api, start->port, start->bypass);
    result->Success(EncodableValue(start.has_value()));
    return;
  }
  if (name == "QueryProxy") {
    result->Success(QueryProxy(api, method_call.arguments()));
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
