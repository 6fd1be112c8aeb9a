/*
 * Checks append_quoted_argument by comparing the written text exactly with the expected one,
 * rather than parsing it back.
 */
#include "core/argument_quoting.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(ArgumentQuoting, StandardConvention) {
    struct Case {
        std::string arg;
        std::string written;
    };
    const Case cases[] = {
        {"", R"("")"},
        {"plain", "plain"},
        {"two words", R"("two words")"},
        {"tab\there", "\"tab\there\""},
        {R"(say "hi")", R"("say \"hi\"")"},
        {R"(a"b)", R"(a\"b)"},
        {R"(C:\dir\)", R"(C:\dir\)"},
        {R"(C:\my dir\)", R"("C:\my dir\\")"},
        {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
        {R"(back\"quote)", R"(back\\\"quote)"},
        {R"(a\\b c)", R"("a\\b c")"},
        {"\\", "\\"},
    };
    for (const Case& c : cases) {
        std::string line = "\"core.exe\" ";
        append_quoted_argument(line, std::string_view(c.arg));
        EXPECT_EQ(line, "\"core.exe\" " + c.written) << c.arg;
    }
}

}  // namespace
}  // namespace orvik
