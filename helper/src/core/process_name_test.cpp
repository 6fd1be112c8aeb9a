/*
 * Tests the two steps of finding a process by name: decoding the fixed-size UTF-16 field, then
 * comparing the UTF-8 result with the wanted name. Fields are built at the full 260 units or
 * passed as short views, so both terminated and unterminated input is covered.
 */
#include "core/process_name.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

std::u16string field_of(std::u16string_view name) {
    std::u16string field(260, u'\0');
    // Replaces as many units as it inserts, so the field stays at 260; the name must be shorter
    // than that to leave a terminator.
    field.replace(0, name.size(), name);
    return field;
}

TEST(ProcessName, DecodesTheFieldUpToItsTerminator) {
    EXPECT_EQ(decode_process_name(std::u16string_view(field_of(u"core.exe"))), "core.exe");
    EXPECT_EQ(decode_process_name(std::u16string_view(field_of(u"\u00e9t\u00e9.exe"))), "\xc3\xa9t\xc3\xa9.exe");
    // A full field without terminator is taken whole.
    EXPECT_EQ(decode_process_name(std::u16string_view(std::u16string(260, u'a'))), std::string(260, 'a'));
}

TEST(ProcessName, UnitsLeftFromALongerEarlierNameDoNotCount) {
    std::u16string field = field_of(u"verylongname.exe");
    // The explicit count of 6 includes the NUL. The field then reads "a.exe", NUL, "ngname.exe",
    // and only the part before the NUL may be returned.
    field.replace(0, 6, u"a.exe\0", 6);
    EXPECT_EQ(decode_process_name(std::u16string_view(field)), "a.exe");
}

TEST(ProcessName, UnpairedSurrogatesBecomeReplacementCharacters) {
    const char16_t lone_high[] = {u'x', 0xD800, u'.', u'e', u'x', u'e'};
    EXPECT_EQ(decode_process_name(std::u16string_view(field_of(std::u16string_view(lone_high, 6)))),
              "x\xef\xbf\xbd.exe");
    const char16_t lone_low_last[] = {0xDC00};
    EXPECT_EQ(decode_process_name(std::u16string_view(lone_low_last, 1)), "\xef\xbf\xbd");
    // A proper pair must survive: D83D DE00 is U+1F600, four bytes in UTF-8.
    const char16_t pair[] = {0xD83D, 0xDE00};
    EXPECT_EQ(decode_process_name(std::u16string_view(pair, 2)), "\xf0\x9f\x98\x80");
}

TEST(ProcessName, MatchingFoldsAsciiLettersOnly) {
    struct Case {
        std::string entry, wanted;
        bool match;
    };
    // '[' and '{', '@' and '`', and the last bytes of the two accented letters each differ by
    // 0x20, just as 'A' and 'a' do, so folding by that bit without a range check would wrongly
    // match them.
    const Case cases[] = {
        {"core.exe", "core.exe", true},
        {"core.exe", "CORE.EXE", true},
        {"Core.Exe", "cORE.eXE", true},
        {"core.exe", "core", false},
        {"core", "core", true},
        {"core.exe", "", false},
        {"", "", false},  // a nameless entry is never a match
        {"core.exe", " core.exe", false},
        {"\xc3\xa9.exe", "\xc3\x89.exe", false},  // e-acute vs E-acute: not folded
        {"\xc3\xa9.exe", "\xc3\xa9.EXE", true},
        {"[.exe", "{.exe", false},  // neighbours of the letter ranges stay apart
        {"@.exe", "`.exe", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(process_name_matches(c.entry, c.wanted), c.match) << c.entry << " / " << c.wanted;
}

}  // namespace
}  // namespace orvik
