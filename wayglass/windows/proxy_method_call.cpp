// Argument decoding and dispatch of the "proxy" channel's methods.
#include "proxy_method_call.h"

#include <optional>
#include <string>
#include <vector>

#include "system_proxy.h"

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
  result->NotImplemented();
}

}  // namespace proxy
