/*
 * Pins down how many replacement characters broken UTF-8 produces and where decoding resumes, and
 * that valid text passes through unchanged. The UTF-16 cases cover both the strict refusal of lone
 * surrogates and the repairing direction.
 */
#include "support/utf8.h"

#include <gtest/gtest.h>

#include "support/utf16.h"

namespace orvik {
namespace {

const std::string R = "\xEF\xBF\xBD";  // U+FFFD

// The Unicode Standard's examples of substitution of maximal subparts (chapter 3.9).
TEST(Utf8Lossy, UnicodeStandardExamples) {
    // In the first case F1 80 80, E1 80 and C2 are each the start of a sequence that breaks off,
    // so each becomes one replacement, not one per byte.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"\x61\xF1\x80\x80\xE1\x80\xC2\x62\x80\x63\x80\xBF\x64", "a" + R + R + R + "b" + R + "c" + R + R + "d"},
        {"\xC0\xAF\xE0\x80\xBF\xF0\x81\x82\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xED\xA0\x80\xED\xBF\xBF\xED\xAF\x41", R + R + R + R + R + R + R + R + "A"},
        {"\xF4\x91\x92\x93\xFF\x41\x80\xBF\x42", R + R + R + R + R + "A" + R + R + "B"},
        {"\xE1\x80\xE2\xF0\x91\x92\xF1\xBF\x41", R + R + R + R + "A"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(utf8_lossy(c.in), c.out);
        EXPECT_FALSE(is_valid_utf8(c.in));
    }
}

TEST(Utf8Lossy, ValidInputUnchanged) {
    // The last sequence is U+10FFFF, the highest code point, at the upper limit of the F4 lead
    // byte.
    const std::string valid = "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF";
    EXPECT_TRUE(is_valid_utf8(valid));
    EXPECT_EQ(utf8_lossy(valid), valid);
    EXPECT_EQ(utf8_lossy(""), "");
}

TEST(Utf8Lossy, TruncatedSequencesAtTheEnd) {
    EXPECT_EQ(utf8_lossy("a\xE2\x82"), "a" + R);
    EXPECT_EQ(utf8_lossy("\xF0\x9F\x98"), R);
    EXPECT_EQ(utf8_lossy("\xFF"), R);
}

TEST(Utf16, StrictConversionRefusesUnpairedSurrogates) {
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(u"a\u00e9\u20ac\U0001F600")), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
    const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
    const char16_t lone_low[] = {0xDE00, 0};
    const char16_t high_at_end[] = {u'a', 0xD83D, 0};
    EXPECT_FALSE(utf16_to_utf8(std::u16string_view(lone_high)));
    EXPECT_FALSE(utf16_to_utf8(std::u16string_view(lone_low)));
    EXPECT_FALSE(utf16_to_utf8(std::u16string_view(high_at_end)));
}

TEST(Utf16, RoundTripsAndRepairs) {
    const std::string text = "x\xC3\xA9\xF0\x9F\x98\x80";
    EXPECT_EQ(utf16_to_utf8(std::u16string_view(utf8_to_utf16<char16_t>(text))), text);
    // The literal is split because a hex escape would otherwise take the b as another digit.
    EXPECT_EQ(utf8_to_utf16<char16_t>("a\xFF"
                                      "b"),
              u"a\uFFFDb");
}

}  // namespace
}  // namespace orvik
