// The standard codec against byte sequences written out by hand from the
// published wire format, and round trips of every value type.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "flutter/encodable_value.h"
#include "flutter/method_call.h"
#include "flutter/method_result.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// Holds the codec to exact bytes in both directions, then to round trips, size boundaries and
// refusals. Encode and Decode wrap the message codec, and Cat and Text build expected bytes from a
// header and a text. The later tests do the same for the method codec, where a RecordingResult
// turns the callback that ran into a string to compare. Expected bytes are written out by hand and
// not taken from the encoder, so an error shared by both directions still shows.
Bytes Encode(const EncodableValue& value) {
  return *StandardMessageCodec::GetInstance().EncodeMessage(value);
}

// Returns null when the message is malformed, so callers check the pointer before they look at the
// value.
std::unique_ptr<EncodableValue> Decode(const Bytes& bytes) {
  return StandardMessageCodec::GetInstance().DecodeMessage(bytes.data(), bytes.size());
}

// Takes head by value, so the caller's copy is unchanged and calls can be nested.
Bytes Cat(Bytes head, const Bytes& tail) {
  head.insert(head.end(), tail.begin(), tail.end());
  return head;
}

Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

struct Fixture {
  const char* what;
  EncodableValue value;
  Bytes bytes;
};

std::vector<Fixture> Fixtures() {
  // Numbers are low byte first: 7890 is 0x1ED2, written D2 1E 00 00. Typed lists pad after their
  // size: type and count take two bytes, so int32 elements need two zeros to reach offset 4 and
  // int64 elements six to reach 8. An empty int32 list still has its two padding bytes.
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{7890}), {3, 0xD2, 0x1E, 0, 0}},
      {"negative int32", EncodableValue(int32_t{-1}), {3, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64", EncodableValue(int64_t{1} << 32), {4, 0, 0, 0, 0, 1, 0, 0, 0}},
      // The type byte sits at 0, so seven bytes pad the number to offset 8.
      {"float64", EncodableValue(1.0), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", EncodableValue("hi"), {7, 2, 'h', 'i'}},
      {"empty string", EncodableValue(""), {7, 0}},
      {"utf-8 string", EncodableValue("\xC3\xA9"), {7, 2, 0xC3, 0xA9}},
      {"uint8 list", EncodableValue(std::vector<uint8_t>{1, 2}), {8, 2, 1, 2}},
      {"int32 list", EncodableValue(std::vector<int32_t>{1}), {9, 1, 0, 0, 1, 0, 0, 0}},
      {"int64 list",
       EncodableValue(std::vector<int64_t>{-2}),
       {10, 1, 0, 0, 0, 0, 0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"float64 list",
       EncodableValue(std::vector<double>{1.0}),
       {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float32 list", EncodableValue(std::vector<float>{1.0f}), {14, 1, 0, 0, 0, 0, 0x80, 0x3F}},
      {"empty int32 list", EncodableValue(std::vector<int32_t>{}), {9, 0, 0, 0}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(int32_t{1}), EncodableValue("a")}),
       {12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'}},
      // Alignment counts from the message start, also inside a list.
      {"aligned double in a list",
       EncodableValue(EncodableList{EncodableValue("a"), EncodableValue(1.0)}),
       {12, 2, 7, 1, 'a', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"map",
       EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(true)}}),
       {13, 1, 7, 1, 'a', 1}},
  };
}

TEST(StandardCodec, EncodesAndDecodesPublishedFixtures) {
  for (const auto& fixture : Fixtures()) {
    SCOPED_TRACE(fixture.what);
    // Both directions use the same literal bytes, so neither depends on the other being right.
    EXPECT_EQ(Encode(fixture.value), fixture.bytes);
    auto decoded = Decode(fixture.bytes);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, fixture.value);
  }
}

TEST(StandardCodec, SizesOf254AndMoreTakeWiderForms) {
  struct Case {
    size_t length;
    Bytes header;
  };
  // These are the edges of the three size forms: 253 is the last in one byte, 254 the first with a
  // marker and two bytes, 0xFFFF the last of those, and 0x10000 the first with four bytes.
  const Case cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 0xFE, 0x00}},
      {0xFFFF, {7, 254, 0xFF, 0xFF}},
      {0x10000, {7, 255, 0x00, 0x00, 0x01, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    const std::string text(c.length, 'x');
    // Only the header differs between the forms; the text follows it directly, without padding.
    const Bytes expected = Cat(c.header, Text(text));
    EXPECT_EQ(Encode(EncodableValue(text)), expected);
    auto decoded = Decode(expected);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(std::get<std::string>(*decoded), text);
  }
}

TEST(StandardCodec, RoundTripsEveryType) {
  // Covers integer and string keys, 64-bit extremes, and sizes above 253: 300 bytes and a list of
  // 1000 elements. The values are chosen to be exact in their type, such as 1.5f and -0.25, so
  // equality is a fair test.
  EncodableMap map{
      {EncodableValue("null"), EncodableValue()},
      {EncodableValue(int32_t{5}), EncodableValue(false)},
      {EncodableValue("int64"), EncodableValue(int64_t{-9000000000})},
      {EncodableValue("double"), EncodableValue(-0.25)},
      {EncodableValue("bytes"), EncodableValue(std::vector<uint8_t>(300, 0xAB))},
      {EncodableValue("ints"), EncodableValue(std::vector<int32_t>{1, -2, 3})},
      {EncodableValue("longs"), EncodableValue(std::vector<int64_t>{INT64_MIN, INT64_MAX})},
      {EncodableValue("doubles"), EncodableValue(std::vector<double>{0.5, 1e300})},
      {EncodableValue("floats"), EncodableValue(std::vector<float>{1.5f, -2.0f, 3.0f})},
      {EncodableValue("nested"),
       EncodableValue(EncodableList{EncodableValue(true), EncodableValue(EncodableMap{}),
                                    EncodableValue(EncodableList(1000, EncodableValue("v")))})},
  };
  // Odd offsets in front, so that every typed list needs padding.
  const EncodableValue value(EncodableList{EncodableValue("x"), EncodableValue(map)});
  // Checks only that the two directions agree; the exact bytes are pinned by the fixtures above.
  auto decoded = Decode(Encode(value));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, value);
}

TEST(StandardCodec, RejectsMalformedMessages) {
  // The forged sizes claim far more than follows: the list claims 0x7FFFFFFF elements with one
  // byte left, and the int64 list 65535 elements with four bytes left after padding. Decoding must
  // refuse these from the count and the remaining bytes. The short map has its key but no value,
  // and the trailing byte follows a complete true.
  const std::vector<std::pair<const char*, Bytes>> cases = {
      {"empty", {}},
      {"unknown type", {15}},
      {"obsolete large integer", {5, 1, '1'}},
      {"short int32", {3, 1, 0}},
      {"short string", {7, 5, 'a'}},
      {"forged string size", {7, 255, 0xFF, 0xFF, 0xFF, 0xFF, 'a'}},
      {"forged list size", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
      {"forged int64 list size", {10, 254, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"missing padding", {6, 0, 0}},
      {"short map", {13, 1, 7, 1, 'a'}},
      {"trailing byte", {1, 1}},
  };
  for (const auto& [what, bytes] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Decode(bytes), nullptr);
  }
}

TEST(StandardCodec, BoundsNestingDepth) {
  auto nested = [](int depth) {
    Bytes bytes;
    // Each pair is a list with one element, and the closing 0 is the innermost null: depth 2 gives
    // 12, 1, 12, 1, 0.
    for (int i = 0; i < depth; ++i) bytes.insert(bytes.end(), {12, 1});
    bytes.push_back(0);
    return bytes;
  };
  EXPECT_NE(Decode(nested(200)), nullptr);
  // The message is well formed and only its depth is at fault: without a limit, a recursive reader
  // could run out of stack on it. The two depths leave the exact limit open between 200 and
  // 100000.
  EXPECT_EQ(Decode(nested(100000)), nullptr);
}

// Keeps the last callback as text. The public Success, Error and NotImplemented calls end up in
// these overrides, and an answer that is still empty means that none of them ran.
class RecordingResult : public MethodResult<EncodableValue> {
 public:
  std::string answer;

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    answer = "success";
    // Only a bool is spelled out; a null or another type leaves plain "success".
    if (result != nullptr && std::holds_alternative<bool>(*result)) {
      answer += std::get<bool>(*result) ? " true" : " false";
    }
  }
  void ErrorInternal(const std::string& code, const std::string& message,
                     const EncodableValue*) override {
    answer = "error " + code + " " + message;
  }
  void NotImplementedInternal() override { answer = "not implemented"; }
};

TEST(StandardMethodCodec, EncodesCallsAndEnvelopesAsPublished) {
  const auto& codec = StandardMethodCodec::GetInstance();
  // The name is a string of 10 bytes, followed directly by a map with one entry: the 4-byte key
  // "port" and 7890 as int32. There is no envelope byte in front of a call.
  const Bytes call = Cat(Cat({7, 10}, Text("StartProxy")),
                         Cat(Cat({13, 1, 7, 4}, Text("port")), {3, 0xD2, 0x1E, 0, 0}));
  MethodCall<EncodableValue> start(
      "StartProxy", std::make_unique<EncodableValue>(
                        EncodableMap{{EncodableValue("port"), EncodableValue(int32_t{7890})}}));
  EXPECT_EQ(*codec.EncodeMethodCall(start), call);

  auto decoded = codec.DecodeMethodCall(call.data(), call.size());
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->method_name(), "StartProxy");
  // Checked before the comparison below dereferences it.
  ASSERT_NE(decoded->arguments(), nullptr);
  EXPECT_EQ(*decoded->arguments(), *start.arguments());

  const EncodableValue yes(true);
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(&yes), (Bytes{0, 1}));
  // Without a result the envelope still carries a value, null, after the status byte.
  EXPECT_EQ(*codec.EncodeSuccessEnvelope(), (Bytes{0, 0}));
  EXPECT_EQ(*codec.EncodeErrorEnvelope("E", "m"), (Bytes{1, 7, 1, 'E', 7, 1, 'm', 0}));
  // A missing message is sent as null, not as an empty string, so the bytes are 0 and not 7, 0.
  EXPECT_EQ(*codec.EncodeErrorEnvelope("E"), (Bytes{1, 7, 1, 'E', 0, 0}));
}

TEST(StandardMethodCodec, DecodesReplies) {
  const auto& codec = StandardMethodCodec::GetInstance();
  // An empty reply counts as a valid one and means not implemented. The last row reads a null
  // message back as an empty string, which leaves the space at the end of "error E ".
  const std::vector<std::pair<Bytes, std::string>> cases = {
      {{0, 1}, "success true"},
      {{0, 2}, "success false"},
      {{}, "not implemented"},
      {{1, 7, 1, 'E', 7, 1, 'm', 0}, "error E m"},
      {{1, 7, 1, 'E', 0, 0}, "error E "},
  };
  for (const auto& [bytes, expected] : cases) {
    RecordingResult result;
    EXPECT_TRUE(codec.DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result));
    EXPECT_EQ(result.answer, expected);
  }
  // In order: an unknown status byte; a success without a value; a success with a byte after its
  // value; an error whose code is the int32 1 where a string is required.
  const std::vector<Bytes> malformed = {{2, 0}, {0}, {0, 1, 1}, {1, 3, 1, 0, 0, 0, 0, 0}};
  for (const auto& bytes : malformed) {
    RecordingResult result;
    EXPECT_FALSE(codec.DecodeAndProcessResponseEnvelope(bytes.data(), bytes.size(), &result));
    // Nothing may be reported before the whole envelope has been accepted: {0, 1, 1} holds a
    // readable true, yet the result must not hear of it.
    EXPECT_EQ(result.answer, "");
  }
}

TEST(StandardMethodCodec, RejectsCallsWithoutAStringName) {
  const auto& codec = StandardMethodCodec::GetInstance();
  // In order: an int32 as the name; a name without arguments; a byte after the arguments; an empty
  // message. The first has a complete null argument, so only the type of the name can make it
  // fail.
  const std::vector<Bytes> cases = {{3, 1, 0, 0, 0, 0}, {7, 1, 'a'}, {7, 1, 'a', 0, 0}, {}};
  for (const auto& bytes : cases) {
    EXPECT_EQ(codec.DecodeMethodCall(bytes.data(), bytes.size()), nullptr);
  }
}

}  // namespace
}  // namespace flutter
