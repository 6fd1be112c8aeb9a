// The Linux stand-in's codec gives the bytes the Windows stand-in's gives for
// the same values, and reads them back.
#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_linux_standin_testing.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

// Encodes the same values with the Windows client library and with the Linux codec and expects
// identical bytes, then decodes the Windows bytes on the Linux side and compares the values. A
// Case pairs the two forms of one value, and further tests do the same for method calls and
// success envelopes, and feed in broken messages. The Windows bytes serve as the reference, so a
// mismatch is reported against them.
std::vector<uint8_t> Windows(const EncodableValue& value) {
  return *flutter::StandardMessageCodec::GetInstance().EncodeMessage(value);
}

std::vector<uint8_t> Linux(FlValue* value) {
  g_autoptr(GBytes) bytes = fl_standin_encode_value(value);
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return std::vector<uint8_t>(data, data + size);
}

// The caller owns the returned list; the list takes over each new string, so only the list needs
// releasing.
FlValue* StringList(std::initializer_list<const char*> texts) {
  FlValue* list = fl_value_new_list();
  for (const char* text : texts) fl_value_append_take(list, fl_value_new_string(text));
  return list;
}

// The linux pointer is an owned reference with no destructor behind it. Copies of a Case share it,
// so it must be released once only, which the test loop does.
struct Case {
  const char* name;
  EncodableValue windows;
  FlValue* linux;
};

// Map keys in the Windows map's order, since its map is sorted and FlValue's keeps insertion.
std::vector<Case> Cases() {
  FlValue* map = fl_value_new_map();
  // The keys are added in alphabetical order, which is the order the sorted Windows map writes
  // them in. Adding them in another order would change the Linux bytes and fail the comparison.
  fl_value_set_string_take(map, "bypass", StringList({"<local>", "*.lan"}));
  fl_value_set_string_take(map, "enabled", fl_value_new_bool(true));
  fl_value_set_string_take(map, "pacUrl", fl_value_new_null());
  fl_value_set_string_take(map, "port", fl_value_new_int(7890));
  FlValue* nested = fl_value_new_list();
  // The empty list shifts the float: 12, 3, 12, 0 and the type byte 6 make five bytes, so three
  // zeros pad the number to offset 8. The empty map after it shows that reading resumes in the
  // right place.
  fl_value_append_take(nested, fl_value_new_list());
  fl_value_append_take(nested, fl_value_new_float(0.5));
  fl_value_append_take(nested, fl_value_new_map());
  // The smallest int32 is spelled -2147483647 - 1 because 2147483648 does not fit an int literal.
  // The string of 300 letters needs the wider size form: 7, 254, 0x2C, 0x01, then the text.
  return {
      {"null", EncodableValue(), fl_value_new_null()},
      {"true", EncodableValue(true), fl_value_new_bool(true)},
      {"false", EncodableValue(false), fl_value_new_bool(false)},
      {"int32", EncodableValue(int32_t{7890}), fl_value_new_int(7890)},
      {"negative int32", EncodableValue(int32_t{-2147483647 - 1}),
       fl_value_new_int(-2147483647 - 1)},
      {"int64", EncodableValue(int64_t{1} << 40), fl_value_new_int(int64_t{1} << 40)},
      {"float", EncodableValue(3.25), fl_value_new_float(3.25)},
      {"empty string", EncodableValue(std::string()), fl_value_new_string("")},
      {"utf-8 string", EncodableValue(std::string("pr\xC3\xB6xy")),
       fl_value_new_string("pr\xC3\xB6xy")},
      {"long string", EncodableValue(std::string(300, 'a')),
       fl_value_new_string(std::string(300, 'a').c_str())},
      {"string list",
       EncodableValue(EncodableList{EncodableValue("<local>"), EncodableValue("*.lan")}),
       StringList({"<local>", "*.lan"})},
      {"map",
       EncodableValue(EncodableMap{
           {EncodableValue("bypass"),
            EncodableValue(EncodableList{EncodableValue("<local>"), EncodableValue("*.lan")})},
           {EncodableValue("enabled"), EncodableValue(true)},
           {EncodableValue("pacUrl"), EncodableValue()},
           {EncodableValue("port"), EncodableValue(int32_t{7890})}}),
       map},
      {"float after a list (alignment)",
       EncodableValue(EncodableList{EncodableValue(EncodableList{}), EncodableValue(0.5),
                                    EncodableValue(EncodableMap{})}),
       nested},
  };
}

TEST(CodecParityTest, ValuesEncodeToTheWindowsStandinsBytesAndBack) {
  // The vector returned by Cases lives until the loop ends, so the references into it stay valid.
  for (auto& c : Cases()) {
    const auto bytes = Windows(c.windows);
    EXPECT_EQ(Linux(c.linux), bytes) << c.name;
    // Decoding starts from the Windows bytes, so the Linux reader is tested against the other
    // writer and not just against its own.
    g_autoptr(GBytes) message = g_bytes_new(bytes.data(), bytes.size());
    g_autoptr(FlValue) decoded = fl_standin_decode_value(message);
    ASSERT_NE(decoded, nullptr) << c.name;
    // Compares by value, as the decoded tree is a new object.
    EXPECT_TRUE(fl_value_equal(decoded, c.linux)) << c.name;
    fl_value_unref(c.linux);
  }
}

TEST(CodecParityTest, MethodCallsAndEnvelopesMatch) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  // The call owns its arguments through the unique_ptr, while the Linux side below only borrows
  // its map for the encoding.
  const flutter::MethodCall<EncodableValue> call(
      "StopProxy", std::make_unique<EncodableValue>(
                       EncodableMap{{EncodableValue("port"), EncodableValue(int32_t{7890})}}));
  g_autoptr(FlValue) args = fl_value_new_map();
  fl_value_set_string_take(args, "port", fl_value_new_int(7890));
  g_autoptr(GBytes) linux_call = fl_standin_encode_method_call("StopProxy", args);
  const auto windows_call = *codec.EncodeMethodCall(call);
  EXPECT_EQ(
      std::vector<uint8_t>(static_cast<const uint8_t*>(g_bytes_get_data(linux_call, nullptr)),
                           static_cast<const uint8_t*>(g_bytes_get_data(linux_call, nullptr)) +
                               g_bytes_get_size(linux_call)),
      windows_call);

  g_autoptr(FlValue) result = fl_value_new_bool(true);
  g_autoptr(GBytes) linux_success = fl_standin_encode_success_envelope(result);
  const EncodableValue windows_result(true);
  const auto windows_success = *codec.EncodeSuccessEnvelope(&windows_result);
  // The sizes are compared as well because memcmp looks only at the Windows length and would miss
  // extra bytes at the end of the Linux envelope.
  EXPECT_EQ(g_bytes_get_size(linux_success), windows_success.size());
  EXPECT_EQ(0, memcmp(g_bytes_get_data(linux_success, nullptr), windows_success.data(),
                      windows_success.size()));
}

TEST(CodecParityTest, MalformedBytesDecodeToNothing) {
  // In order: no bytes at all; a string of 5 with one byte left; a list of 3 with one byte left; a
  // map entry with one byte where two are needed; an int32 with two of its four bytes; an unknown
  // type; a complete null with a byte after it; a float with two of its seven padding bytes.
  const std::vector<std::vector<uint8_t>> cases = {{},        {7, 5, 'a'}, {12, 3, 0}, {13, 1, 0},
                                                   {3, 1, 2}, {99},        {0, 0},     {6, 0, 0}};
  for (const auto& bytes : cases) {
    g_autoptr(GBytes) message = g_bytes_new(bytes.data(), bytes.size());
    g_autoptr(FlValue) decoded = fl_standin_decode_value(message);
    // The byte count is the only label a failure prints, and several cases share the same count.
    EXPECT_EQ(decoded, nullptr) << bytes.size();
  }
}

}  // namespace
