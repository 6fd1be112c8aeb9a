#ifndef WAYGLASS_ENCODABLE_ACCESS_H_
#define WAYGLASS_ENCODABLE_ACCESS_H_

// The shared argument rules (common/proxy_arguments.h) read over
// flutter::EncodableValue; a null pointer is an absent value.

#include <flutter/encodable_value.h>

#include <cstdint>
#include <optional>
#include <string>

namespace proxy {

struct EncodableAccess {
  using Value = const flutter::EncodableValue*;

  static Value Lookup(Value map, const char* key) {
    const auto* entries = map ? std::get_if<flutter::EncodableMap>(map) : nullptr;
    if (entries == nullptr) return nullptr;
    const auto found = entries->find(flutter::EncodableValue(key));
    return found == entries->end() ? nullptr : &found->second;
  }
  static bool IsNull(Value value) { return value->IsNull(); }
  static bool IsMap(Value value) { return std::holds_alternative<flutter::EncodableMap>(*value); }
  static std::optional<int32_t> Int32(Value value) {
    const auto* number = value ? std::get_if<int32_t>(value) : nullptr;
    if (number == nullptr) return std::nullopt;
    return *number;
  }
  static std::optional<bool> Bool(Value value) {
    const auto* flag = value ? std::get_if<bool>(value) : nullptr;
    if (flag == nullptr) return std::nullopt;
    return *flag;
  }
  static const std::string* String(Value value) {
    return value ? std::get_if<std::string>(value) : nullptr;
  }
  static std::optional<size_t> ListSize(Value value) {
    const auto* list = value ? std::get_if<flutter::EncodableList>(value) : nullptr;
    if (list == nullptr) return std::nullopt;
    return list->size();
  }
  static Value ListAt(Value list, size_t index) {
    return &std::get<flutter::EncodableList>(*list)[index];
  }
};

}  // namespace proxy

#endif
