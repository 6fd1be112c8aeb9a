#ifndef WAYGLASS_LINUX_FL_VALUE_ACCESS_H_
#define WAYGLASS_LINUX_FL_VALUE_ACCESS_H_

// The shared argument rules (common/proxy_arguments.h) read over FlValue; a
// null pointer is an absent value. FlValue's integers are 64-bit: only those
// within 32 bits count as a 32-bit integer.

#include <flutter_linux/flutter_linux.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace proxy {

struct FlValueAccess {
  using Value = FlValue*;

  static bool Is(Value value, FlValueType type) {
    return value != nullptr && fl_value_get_type(value) == type;
  }
  static Value Lookup(Value map, const char* key) {
    return Is(map, FL_VALUE_TYPE_MAP) ? fl_value_lookup_string(map, key) : nullptr;
  }
  static bool IsNull(Value value) { return Is(value, FL_VALUE_TYPE_NULL); }
  static bool IsMap(Value value) { return Is(value, FL_VALUE_TYPE_MAP); }
  static std::optional<int32_t> Int32(Value value) {
    if (!Is(value, FL_VALUE_TYPE_INT)) return std::nullopt;
    const int64_t number = fl_value_get_int(value);
    if (number < std::numeric_limits<int32_t>::min() ||
        number > std::numeric_limits<int32_t>::max()) {
      return std::nullopt;
    }
    return static_cast<int32_t>(number);
  }
  static std::optional<bool> Bool(Value value) {
    if (!Is(value, FL_VALUE_TYPE_BOOL)) return std::nullopt;
    return fl_value_get_bool(value);
  }
  // The engine's strings are C strings: a string from Dart ends at its first NUL.
  static std::optional<std::string> String(Value value) {
    if (!Is(value, FL_VALUE_TYPE_STRING)) return std::nullopt;
    return std::string(fl_value_get_string(value));
  }
  static std::optional<size_t> ListSize(Value value) {
    if (!Is(value, FL_VALUE_TYPE_LIST)) return std::nullopt;
    return fl_value_get_length(value);
  }
  static Value ListAt(Value list, size_t index) { return fl_value_get_list_value(list, index); }
};

}  // namespace proxy

#endif
