#ifndef FLUTTER_STANDIN_ENCODABLE_VALUE_H_
#define FLUTTER_STANDIN_ENCODABLE_VALUE_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace flutter {

class EncodableValue;
using EncodableList = std::vector<EncodableValue>;
using EncodableMap = std::map<EncodableValue, EncodableValue>;

// The alternatives in the order of their standard codec types; the order also
// fixes how keys of different types sort in a map.
using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap, std::vector<float>>;

// A value of the standard message codec. A class (not an alias) so that the
// list and map alternatives can hold values of its own type. Like the rest of
// the client layer it is C++17, the language apps compile plug-ins in; under
// C++20 the variant's three-way comparison cannot check such a type.
class EncodableValue : public EncodableVariant {
 public:
  using EncodableVariant::EncodableVariant;
  using EncodableVariant::operator=;

  EncodableValue() = default;
  // Without this a string literal would become a bool.
  explicit EncodableValue(const char* text) : EncodableVariant(std::string(text)) {}
  EncodableValue& operator=(const char* text) {
    EncodableVariant::operator=(std::string(text));
    return *this;
  }

  bool IsNull() const { return std::holds_alternative<std::monostate>(*this); }

  // Either integer width as 64 bits; 0 for anything else.
  int64_t LongValue() const {
    if (const auto* small = std::get_if<int32_t>(this)) return *small;
    if (const auto* wide = std::get_if<int64_t>(this)) return *wide;
    return 0;
  }

  const EncodableVariant& variant() const { return *this; }

  friend bool operator<(const EncodableValue& a, const EncodableValue& b) {
    return a.variant() < b.variant();
  }
  friend bool operator==(const EncodableValue& a, const EncodableValue& b) {
    return a.variant() == b.variant();
  }
  friend bool operator!=(const EncodableValue& a, const EncodableValue& b) { return !(a == b); }
};

}  // namespace flutter

#endif
