/*
 * Sets variables through the platform's own API and reads them back through read_environment_utf8,
 * so that the conversion is checked against values the code under test did not write. The tests
 * share the process environment, and each one clears the variable it set.
 */
#include "support/environment.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace orvik {
namespace {

#ifdef _WIN32
void set_variable(const wchar_t* name, const wchar_t* value) { SetEnvironmentVariableW(name, value); }
#endif

TEST(Environment, ReadsSetEmptyAndUnset) {
#ifdef _WIN32
    set_variable(L"ORVIK_ENV_TEST", L"caf\u00e9");
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), "caf\xC3\xA9");
    // Empty and unset must stay distinct: an empty string here, nullopt after the removal below.
    set_variable(L"ORVIK_ENV_TEST", L"");
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), "");
    set_variable(L"ORVIK_ENV_TEST", nullptr);
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), std::nullopt);
    // Longer than the 256-character first buffer, so the read must grow it to 5001, terminator
    // included, and try again.
    const std::wstring long_value(5000, L'k');
    set_variable(L"ORVIK_ENV_TEST", long_value.c_str());
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), std::string(5000, 'k'));
    set_variable(L"ORVIK_ENV_TEST", nullptr);
#else
    setenv("ORVIK_ENV_TEST", "caf\xC3\xA9", 1);
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), "caf\xC3\xA9");
    setenv("ORVIK_ENV_TEST", "", 1);
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), "");
    unsetenv("ORVIK_ENV_TEST");
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), std::nullopt);
#endif
}

TEST(Environment, NonUnicodeValueCountsAsUnset) {
#ifdef _WIN32
    // A high surrogate followed by an ordinary letter has no partner, so the value is not valid
    // UTF-16.
    const wchar_t lone_surrogate[] = {L'a', static_cast<wchar_t>(0xD800), L'b', 0};
    set_variable(L"ORVIK_ENV_TEST", lone_surrogate);
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), std::nullopt);
    set_variable(L"ORVIK_ENV_TEST", nullptr);
#else
    // The literal is split because b is a hexadecimal digit and would otherwise be taken into the
    // \xFF escape.
    setenv("ORVIK_ENV_TEST",
           "a\xFF"
           "b",
           1);
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_TEST"), std::nullopt);
    unsetenv("ORVIK_ENV_TEST");
#endif
}

TEST(Environment, RemovedInAnyLetterCase) {
#ifdef _WIN32
    set_variable(L"ORVIK_ENV_GONE", L"x");
    // The other letter case is tried on Windows only; elsewhere names are case-sensitive, so the
    // branch below uses the exact one.
    remove_environment("orvik_env_gone");
#else
    setenv("ORVIK_ENV_GONE", "x", 1);
    remove_environment("ORVIK_ENV_GONE");
#endif
    EXPECT_EQ(read_environment_utf8("ORVIK_ENV_GONE"), std::nullopt);
    remove_environment("ORVIK_ENV_GONE");  // unset already: nothing happens
}

}  // namespace
}  // namespace orvik
