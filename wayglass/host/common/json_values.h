#ifndef WAYGLASS_HOST_COMMON_JSON_VALUES_H_
#define WAYGLASS_HOST_COMMON_JSON_VALUES_H_

#include <flutter/encodable_value.h>

#include <optional>
#include <string>

namespace wayglass_host {

// JSON text to a channel value: objects become maps with string keys, arrays
// lists, integers within 32 bits int32 and other integers int64. Empty when
// the text is not JSON or holds an integer beyond 64 bits.
std::optional<flutter::EncodableValue> ParseJsonValue(const std::string& text);

// A channel value as one line of JSON. Typed lists become arrays; a map key
// that is not a string becomes its JSON text.
std::string FormatJsonValue(const flutter::EncodableValue& value);

}  // namespace wayglass_host

#endif
