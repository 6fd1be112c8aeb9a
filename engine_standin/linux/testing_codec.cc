// The testing entry points' codec: GBytes in and out.
#include <flutter_linux_standin_testing.h>

#include "standard_codec.h"

namespace {

// Carries values between FlValue and GBytes through a temporary byte vector, copying the bytes on
// the way. The returned GBytes or FlValue belongs to the caller.
GBytes* ToBytes(const fl_standin::Bytes& bytes) { return g_bytes_new(bytes.data(), bytes.size()); }

}  // namespace

GBytes* fl_standin_encode_value(FlValue* value) {
  fl_standin::Bytes bytes;
  fl_standin::WriteValue(value, &bytes);
  return ToBytes(bytes);
}

FlValue* fl_standin_decode_value(GBytes* message) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(message, &size));
  const fl_standin::Bytes bytes(data, data + size);
  size_t offset = 0;
  FlValue* value = fl_standin::ReadValue(bytes, &offset);
  // ReadValue stops after one value, so leftover bytes are refused here: {0, 0} reads a null, ends
  // at offset 1 of 2, and the value is released.
  if (value != nullptr && offset != bytes.size()) {
    fl_value_unref(value);
    return nullptr;
  }
  return value;
}

GBytes* fl_standin_encode_method_call(const gchar* name, FlValue* args) {
  return ToBytes(fl_standin::EncodeMethodCall(name, args));
}

GBytes* fl_standin_encode_success_envelope(FlValue* result) {
  return ToBytes(fl_standin::EncodeSuccess(result));
}
