#include "entry/install_key.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

TEST(InstallKeyRule, Table) {
    const std::string rule(kInstallKeyRule);
    struct Case {
        std::string key;
        std::optional<std::string> problem;  // after the rule and "; "
    } cases[] = {
        {"", "the one given is empty"},
        {"xyz", "character 1 of the one given is not a hexadecimal digit"},
        {"00112233445566778899aabbccddeefg", "character 32 of the one given is not a hexadecimal digit"},
        {"0011 2233445566778899aabbccddeeff", "character 5 of the one given is not a hexadecimal digit"},
        {"00112233445566778899aabbccddeeff\n", "character 33 of the one given is not a hexadecimal digit"},
        {"\xC3\xA9" + std::string(32, '0'), "character 1 of the one given is not a hexadecimal digit"},
        {"0", "the one given has 1 digit, an odd number"},
        {std::string(33, 'a'), "the one given has 33 digits, an odd number"},
        {std::string(65, 'a'), "the one given has 65 digits, an odd number"},
        {"00", "the one given has 2 digits (1 byte)"},
        {std::string(30, 'a'), "the one given has 30 digits (15 bytes)"},
        {std::string(32, 'a'), std::nullopt},
        {"00112233445566778899AABBCCDDEEFF", std::nullopt},
        {"00112233445566778899aAbBcCdDeEfF", std::nullopt},
        {std::string(34, '0'), std::nullopt},
        {std::string(64, 'f'), std::nullopt},
        {std::string(1024, '9'), std::nullopt},
        {std::string(4096, 'f'), std::nullopt},
        {std::string(4098, 'f'), "the one given has 4098 digits"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        const std::optional<std::string> got = install_key_problem(c.key);
        if (!c.problem) {
            EXPECT_EQ(got, std::nullopt);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, rule + "; " + *c.problem);
        EXPECT_EQ(got->find('\n'), std::string::npos);
    }
}

TEST(InstallKeyRule, TheRuleSaysWhatAKeyMustBe) {
    for (const char* part : {"even number", "hexadecimal digits", "at least 32", "16 bytes", "at most 4096"}) {
        EXPECT_NE(kInstallKeyRule.find(part), std::string_view::npos) << part;
    }
    EXPECT_EQ(2 * kMinInstallKeyBytes, 32u);
}

// A key file written by hand or by a shell ends in a line feed, or CR LF; inner
// whitespace stays and is refused by the rule.
TEST(KeyFromText, DropsSurroundingWhitespaceOnly) {
    EXPECT_EQ(key_from_text(" \t\r\nab cd\r\n\v\f "), "ab cd");
    EXPECT_EQ(key_from_text("\n\n"), "");
    EXPECT_EQ(key_from_text(""), "");
    EXPECT_EQ(key_from_text("00ff"), "00ff");
}

}  // namespace
}  // namespace orvik
