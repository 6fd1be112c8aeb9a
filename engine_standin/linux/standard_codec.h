#ifndef FLUTTER_STANDIN_LINUX_STANDARD_CODEC_H_
#define FLUTTER_STANDIN_LINUX_STANDARD_CODEC_H_

// The standard codec's bytes for FlValue, the same as the Windows stand-in's
// for the same values (a test compares them).

#include <flutter_linux/fl_value.h>

#include <cstdint>
#include <string>
#include <vector>

namespace fl_standin {

using Bytes = std::vector<uint8_t>;

void WriteValue(FlValue* value, Bytes* out);
// The value at *offset, which moves past it; NULL when malformed.
FlValue* ReadValue(const Bytes& in, size_t* offset);

Bytes EncodeMethodCall(const char* name, FlValue* args);
// False unless the bytes are a string name and one value, nothing after.
bool DecodeMethodCall(const Bytes& in, std::string* name, FlValue** args);

Bytes EncodeSuccess(FlValue* result);
Bytes EncodeError(const char* code, const char* message, FlValue* details);

}  // namespace fl_standin

#endif
