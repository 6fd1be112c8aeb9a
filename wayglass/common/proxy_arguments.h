#ifndef WAYGLASS_COMMON_PROXY_ARGUMENTS_H_
#define WAYGLASS_COMMON_PROXY_ARGUMENTS_H_

// Platform-neutral: the "proxy" channel's argument rules, written once for
// every platform's value type. Access adapts a value type:
//   using Value = a pointer-like handle, null meaning absent;
//   static Value Lookup(Value map, const char* key);  // null unless a map holding key
//   static bool IsNull(Value), IsMap(Value);
//   static std::optional<int32_t> Int32(Value);       // only a 32-bit integer
//   static std::optional<bool> Bool(Value);           // only a boolean
//   static const std::string* / std::optional<std::string> String(Value);
//   static std::optional<size_t> ListSize(Value);     // empty unless a list
//   static Value ListAt(Value list, size_t index);

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace proxy {

struct StartArguments {
  int32_t port = 0;
  std::vector<std::string> bypass;
};

struct StopArguments {
  int32_t port = 0;      // 0: no ownership test
  bool restore = false;  // put the saved settings back instead of switching to direct
};

struct QueryArguments {
  std::optional<std::string> connection;  // empty: the LAN (the only one on Linux)
  std::optional<int32_t> port;            // empty: no ownership test
};

template <typename Access>
bool IsAbsentArgument(typename Access::Value value) {
  return !value || Access::IsNull(value);
}

// Empty unless the arguments are a map with a 32-bit "port" and a
// "bypassDomain" list of strings only.
template <typename Access>
std::optional<StartArguments> ReadStartArguments(typename Access::Value arguments) {
  const auto port = Access::Int32(Access::Lookup(arguments, "port"));
  const auto domains = Access::Lookup(arguments, "bypassDomain");
  const auto count = Access::ListSize(domains);
  if (!port || !count) return std::nullopt;
  StartArguments start;
  start.port = *port;
  start.bypass.reserve(*count);
  for (size_t i = 0; i < *count; ++i) {
    const auto text = Access::String(Access::ListAt(domains, i));
    if (!text) return std::nullopt;
    start.bypass.push_back(*text);
  }
  return start;
}

// 0 when there is no map or no "port"; empty when "port" is there but not a
// 32-bit integer.
template <typename Access>
std::optional<int32_t> ReadStopPort(typename Access::Value arguments) {
  const auto port = Access::Lookup(arguments, "port");
  if (!port) return 0;
  return Access::Int32(port);
}

// Port 0 and no restore when there are no arguments (or no map); empty when
// "port" is there but not a 32-bit integer, or "restore" is neither absent,
// null nor a boolean.
template <typename Access>
std::optional<StopArguments> ReadStopArguments(typename Access::Value arguments) {
  const auto port = ReadStopPort<Access>(arguments);
  if (!port) return std::nullopt;
  StopArguments stop;
  stop.port = *port;
  const auto restore = Access::Lookup(arguments, "restore");
  if (!IsAbsentArgument<Access>(restore)) {
    const auto value = Access::Bool(restore);
    if (!value) return std::nullopt;
    stop.restore = *value;
  }
  return stop;
}

// Empty when the arguments are neither absent nor a map, or when "connection"
// is neither absent nor a string without NUL, or "port" neither absent nor a
// 32-bit integer.
template <typename Access>
std::optional<QueryArguments> ReadQueryArguments(typename Access::Value arguments) {
  if (!IsAbsentArgument<Access>(arguments) && !Access::IsMap(arguments)) return std::nullopt;
  QueryArguments query;
  const auto connection = Access::Lookup(arguments, "connection");
  if (!IsAbsentArgument<Access>(connection)) {
    const auto name = Access::String(connection);
    if (!name || name->find('\0') != std::string::npos) return std::nullopt;
    query.connection = std::string(*name);
  }
  const auto port = Access::Lookup(arguments, "port");
  if (!IsAbsentArgument<Access>(port)) {
    const auto value = Access::Int32(port);
    if (!value) return std::nullopt;
    query.port = *value;
  }
  return query;
}

// The "url" string of StartPac and StopPac, unchecked (CheckPacUrl's rules
// follow); empty unless the arguments are a map with a string "url".
template <typename Access>
std::optional<std::string> ReadPacUrlText(typename Access::Value arguments) {
  const auto text = Access::String(Access::Lookup(arguments, "url"));
  if (!text) return std::nullopt;
  return std::string(*text);
}

}  // namespace proxy

#endif
