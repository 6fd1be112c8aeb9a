// The standard codec over FlValue: ints as int32 when they fit, else int64;
// floats 8-aligned from the message start; sizes in 1, 3 or 5 bytes.
#include "standard_codec.h"

#include <cstring>
#include <limits>

namespace fl_standin {
namespace {

// Turns an FlValue tree into tagged bytes and back. Each value is a type byte followed by any
// payload; writing recurses through WriteValue, reading through ReadAtDepth, which passes strings,
// lists and maps to their own readers. The readers share one cursor, *offset, which must never
// exceed in.size(), because the bounds checks subtract it as unsigned. A null return means
// malformed input and leaves the cursor wherever reading stopped. The envelope functions put a
// method name or a status byte in front of such values.
enum Type : uint8_t {
  kNull = 0,
  kTrue = 1,
  kFalse = 2,
  kInt32 = 3,
  kInt64 = 4,
  kFloat64 = 6,
  kString = 7,
  kList = 12,
  kMap = 13,
};

// As the Windows stand-in: deep enough for any payload, shallow enough for the stack.
constexpr int kMaxDepth = 256;

template <typename N>
void WriteNumber(N value, Bytes* out) {
  uint8_t bytes[sizeof(N)];
  // Copies the number in the host's byte order: 7890 becomes D2 1E 00 00 on a little-endian
  // machine.
  std::memcpy(bytes, &value, sizeof(N));
  out->insert(out->end(), bytes, bytes + sizeof(N));
}

template <typename N>
bool ReadNumber(const Bytes& in, size_t* offset, N* value) {
  // The subtraction wraps if *offset is past the end, so callers must keep it within the buffer.
  // On short input neither *offset nor *value changes.
  if (in.size() - *offset < sizeof(N)) return false;
  // Goes through memcpy because the position need not be aligned for N: an int32 at the start of a
  // message begins at offset 1.
  std::memcpy(value, in.data() + *offset, sizeof(N));
  *offset += sizeof(N);
  return true;
}

void WriteSize(size_t size, Bytes* out) {
  // 254 and 255 are markers for the wider forms, so 253 is the largest size that fits in one byte;
  // 254 itself goes out as the marker 254 and then a two-byte 254.
  if (size < 254) {
    out->push_back(static_cast<uint8_t>(size));
  } else if (size <= 0xFFFF) {
    out->push_back(254);
    WriteNumber(static_cast<uint16_t>(size), out);
  } else {
    out->push_back(255);
    WriteNumber(static_cast<uint32_t>(size), out);
  }
}

bool ReadSize(const Bytes& in, size_t* offset, size_t* size) {
  if (*offset >= in.size()) return false;
  const uint8_t first = in[(*offset)++];
  if (first < 254) {
    *size = first;
    return true;
  }
  if (first == 254) {
    uint16_t value = 0;
    if (!ReadNumber(in, offset, &value)) return false;
    *size = value;
    return true;
  }
  uint32_t value = 0;
  if (!ReadNumber(in, offset, &value)) return false;
  *size = value;
  return true;
}

void WriteString(const char* text, size_t length, Bytes* out) {
  out->push_back(kString);
  WriteSize(length, out);
  out->insert(out->end(), text, text + length);
}

void WriteInt(int64_t value, Bytes* out) {
  // Both bounds are tested before narrowing: 2147483647 still goes out as int32, 2147483648 as
  // int64. Reading gives the same kind of integer FlValue for either.
  if (value >= std::numeric_limits<int32_t>::min() &&
      value <= std::numeric_limits<int32_t>::max()) {
    out->push_back(kInt32);
    WriteNumber(static_cast<int32_t>(value), out);
  } else {
    out->push_back(kInt64);
    WriteNumber(value, out);
  }
}

void WriteFloat(double value, Bytes* out) {
  // The type byte goes first, so the padding is counted after it: in an empty buffer it makes the
  // size 1, seven zeros follow and the number starts at 8. The buffer must therefore hold the
  // message from its first byte.
  out->push_back(kFloat64);
  while (out->size() % 8 != 0) out->push_back(0);
  WriteNumber(value, out);
}

FlValue* ReadAtDepth(const Bytes& in, size_t* offset, int depth);

FlValue* ReadString(const Bytes& in, size_t* offset) {
  size_t size = 0;
  // The size is compared with what is left before any byte is touched; a string that ends exactly
  // at the end of the message passes.
  if (!ReadSize(in, offset, &size) || size > in.size() - *offset) return nullptr;
  FlValue* value =
      fl_value_new_string_sized(reinterpret_cast<const char*>(in.data() + *offset), size);
  *offset += size;
  return value;
}

FlValue* ReadList(const Bytes& in, size_t* offset, int depth) {
  size_t count = 0;
  // Each element takes at least one byte: a forged count cannot make us loop long.
  if (!ReadSize(in, offset, &count) || count > in.size() - *offset) return nullptr;
  // The autoptr drops the half-built list, with the elements it already holds, on an early return.
  g_autoptr(FlValue) list = fl_value_new_list();
  for (size_t i = 0; i < count; ++i) {
    FlValue* element = ReadAtDepth(in, offset, depth + 1);
    if (element == nullptr) return nullptr;
    // The list takes over the element's only reference, so nothing is released here.
    fl_value_append_take(list, element);
  }
  // The extra reference is the caller's; the autoptr gives up its own on return.
  return fl_value_ref(list);
}

FlValue* ReadMap(const Bytes& in, size_t* offset, int depth) {
  size_t count = 0;
  // An entry needs at least two bytes, one for the key and one for the value, so five remaining
  // bytes allow at most two entries.
  if (!ReadSize(in, offset, &count) || count > (in.size() - *offset) / 2) return nullptr;
  g_autoptr(FlValue) map = fl_value_new_map();
  for (size_t i = 0; i < count; ++i) {
    g_autoptr(FlValue) key = ReadAtDepth(in, offset, depth + 1);
    if (key == nullptr) return nullptr;
    g_autoptr(FlValue) entry = ReadAtDepth(in, offset, depth + 1);
    if (entry == nullptr) return nullptr;
    // The map takes its own references, which is why key and entry are autoptrs. A repeated key
    // replaces the earlier value, so the map can end up shorter than count.
    fl_value_set(map, key, entry);
  }
  return fl_value_ref(map);
}

FlValue* ReadAtDepth(const Bytes& in, size_t* offset, int depth) {
  // The outermost value has depth 0, so a null inside 256 nested lists is still read and one
  // inside 257 is refused.
  if (depth > kMaxDepth || *offset >= in.size()) return nullptr;
  const uint8_t type = in[(*offset)++];
  switch (type) {
    case kNull: return fl_value_new_null();
    case kTrue: return fl_value_new_bool(true);
    case kFalse: return fl_value_new_bool(false);
    case kInt32: {
      int32_t value = 0;
      return ReadNumber(in, offset, &value) ? fl_value_new_int(value) : nullptr;
    }
    case kInt64: {
      int64_t value = 0;
      return ReadNumber(in, offset, &value) ? fl_value_new_int(value) : nullptr;
    }
    case kFloat64: {
      // With the type byte at 0 the cursor is at 1 and the gap is 7; at 8 the outer remainder
      // makes it 0 instead of 8. The skipped bytes are not compared with zero.
      const size_t gap = (8 - *offset % 8) % 8;
      if (gap > in.size() - *offset) return nullptr;
      *offset += gap;
      double value = 0;
      return ReadNumber(in, offset, &value) ? fl_value_new_float(value) : nullptr;
    }
    case kString: return ReadString(in, offset);
    case kList: return ReadList(in, offset, depth);
    case kMap: return ReadMap(in, offset, depth);
    default: return nullptr;  // typed lists and the obsolete large int: not used here
  }
}

}  // namespace

// Appends to the same buffer at every level, so that a float inside a list is aligned from the
// start of the whole message.
void WriteValue(FlValue* value, Bytes* out) {
  switch (fl_value_get_type(value)) {
    case FL_VALUE_TYPE_NULL: out->push_back(kNull); return;
    case FL_VALUE_TYPE_BOOL: out->push_back(fl_value_get_bool(value) ? kTrue : kFalse); return;
    case FL_VALUE_TYPE_INT: WriteInt(fl_value_get_int(value), out); return;
    case FL_VALUE_TYPE_FLOAT: WriteFloat(fl_value_get_float(value), out); return;
    case FL_VALUE_TYPE_STRING:
      WriteString(fl_value_get_string(value), std::strlen(fl_value_get_string(value)), out);
      return;
    case FL_VALUE_TYPE_LIST:
      out->push_back(kList);
      WriteSize(fl_value_get_length(value), out);
      for (size_t i = 0; i < fl_value_get_length(value); ++i) {
        WriteValue(fl_value_get_list_value(value, i), out);
      }
      return;
    case FL_VALUE_TYPE_MAP:
      out->push_back(kMap);
      WriteSize(fl_value_get_length(value), out);
      // Entries go out in the FlValue map's own order, so maps with the same entries added in
      // another order give different bytes.
      for (size_t i = 0; i < fl_value_get_length(value); ++i) {
        WriteValue(fl_value_get_map_key(value, i), out);
        WriteValue(fl_value_get_map_value(value, i), out);
      }
      return;
  }
}

// Bytes after the value are not an error here; callers that want a whole message compare *offset
// with the size.
FlValue* ReadValue(const Bytes& in, size_t* offset) { return ReadAtDepth(in, offset, 0); }

Bytes EncodeMethodCall(const char* name, FlValue* args) {
  Bytes out;
  WriteString(name, std::strlen(name), &out);
  if (args != nullptr) {
    WriteValue(args, &out);
  } else {
    // Missing arguments are written as a null value, since DecodeMethodCall requires a second
    // value after the name.
    out.push_back(kNull);
  }
  return out;
}

bool DecodeMethodCall(const Bytes& in, std::string* name, FlValue** args) {
  size_t offset = 0;
  g_autoptr(FlValue) name_value = ReadValue(in, &offset);
  if (name_value == nullptr || fl_value_get_type(name_value) != FL_VALUE_TYPE_STRING) {
    return false;
  }
  g_autoptr(FlValue) args_value = ReadValue(in, &offset);
  if (args_value == nullptr || offset != in.size()) return false;
  // The outputs are written only once the whole message has passed, so a failed call leaves them
  // untouched. The caller owns the reference in *args.
  name->assign(fl_value_get_string(name_value));
  *args = fl_value_ref(args_value);
  return true;
}

Bytes EncodeSuccess(FlValue* result) {
  // The status byte counts towards alignment: a float result has its type at 1 and its number at
  // 8.
  Bytes out{0};
  if (result != nullptr) {
    WriteValue(result, &out);
  } else {
    out.push_back(kNull);
  }
  return out;
}

Bytes EncodeError(const char* code, const char* message, FlValue* details) {
  Bytes out{1};
  WriteString(code, std::strlen(code), &out);
  // An empty message travels as null, as the Windows stand-in sends it.
  if (message != nullptr && message[0] != '\0') {
    WriteString(message, std::strlen(message), &out);
  } else {
    out.push_back(kNull);
  }
  if (details != nullptr) {
    WriteValue(details, &out);
  } else {
    out.push_back(kNull);
  }
  return out;
}

}  // namespace fl_standin
