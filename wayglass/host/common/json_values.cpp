// Conversion between JSON text and channel values for the command-line host.
#include "json_values.h"

#include <boost/json.hpp>

#include <cstdint>
#include <limits>
#include <type_traits>

namespace wayglass_host {
namespace {

namespace json = boost::json;
using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

std::optional<EncodableValue> FromJson(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return EncodableValue();
    case json::kind::bool_: return EncodableValue(value.get_bool());
    case json::kind::int64: {
      const int64_t number = value.get_int64();
      if (number >= std::numeric_limits<int32_t>::min() &&
          number <= std::numeric_limits<int32_t>::max()) {
        return EncodableValue(static_cast<int32_t>(number));
      }
      return EncodableValue(number);
    }
    case json::kind::uint64: return std::nullopt;  // beyond int64
    case json::kind::double_: return EncodableValue(value.get_double());
    case json::kind::string: return EncodableValue(std::string(value.get_string()));
    case json::kind::array: {
      EncodableList list;
      for (const auto& element : value.get_array()) {
        auto converted = FromJson(element);
        if (!converted) return std::nullopt;
        list.push_back(std::move(*converted));
      }
      return EncodableValue(std::move(list));
    }
    case json::kind::object: {
      EncodableMap map;
      for (const auto& member : value.get_object()) {
        auto converted = FromJson(member.value());
        if (!converted) return std::nullopt;
        map[EncodableValue(std::string(member.key()))] = std::move(*converted);
      }
      return EncodableValue(std::move(map));
    }
  }
  return std::nullopt;
}

template <typename N>
json::array ToArray(const std::vector<N>& numbers) {
  json::array array;
  for (const N number : numbers) array.emplace_back(number);
  return array;
}

json::value ToJson(const EncodableValue& value) {
  return std::visit(
      [](const auto& v) -> json::value {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::monostate>) {
          return nullptr;
        } else if constexpr (std::is_same_v<V, EncodableList>) {
          json::array array;
          for (const auto& element : v) array.push_back(ToJson(element));
          return array;
        } else if constexpr (std::is_same_v<V, EncodableMap>) {
          json::object object;
          for (const auto& [key, entry] : v) {
            const auto* text = std::get_if<std::string>(&key);
            object[text ? *text : json::serialize(ToJson(key))] = ToJson(entry);
          }
          return object;
        } else if constexpr (std::is_same_v<V, std::string>) {
          return json::string(v);
        } else if constexpr (std::is_same_v<V, std::vector<uint8_t>> ||
                             std::is_same_v<V, std::vector<int32_t>> ||
                             std::is_same_v<V, std::vector<int64_t>> ||
                             std::is_same_v<V, std::vector<double>> ||
                             std::is_same_v<V, std::vector<float>>) {
          return ToArray(v);
        } else {
          return json::value(v);
        }
      },
      value.variant());
}

}  // namespace

std::optional<EncodableValue> ParseJsonValue(const std::string& text) {
  json::error_code error;
  const json::value parsed = json::parse(text, error);
  if (error) return std::nullopt;
  return FromJson(parsed);
}

std::string FormatJsonValue(const EncodableValue& value) { return json::serialize(ToJson(value)); }

}  // namespace wayglass_host
