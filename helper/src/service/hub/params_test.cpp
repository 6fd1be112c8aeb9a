/*
 * Checks the two body readers from outside, through their return values. A table of start bodies
 * settles which ones are accepted, and two further tests look at the decoded values and at the
 * priority record. The table covers both record forms, members to skip, repeated and missing
 * fields, encoding faults and nesting, so a change to the parser's options or to its handler
 * should show up here.
 */
#include "service/hub/params.h"

#include <gtest/gtest.h>

namespace orvik {
namespace {

// One body and the verdict expected for it; the name becomes the test's suffix, so it must be
// unique and use only letters, digits and underscores.
struct BodyCase {
    const char* name;
    std::string body;
    bool valid;
};

class StartBody : public ::testing::TestWithParam<BodyCase> {};

// Compares acceptance alone, not the decoded fields, and prints the body when the verdict differs.
TEST_P(StartBody, AcceptsOnlyWellFormedRecords) {
    EXPECT_EQ(read_start_params(GetParam().body).has_value(), GetParam().valid) << GetParam().body;
}

// Builds balanced arrays, "[[]]" for 2. As a member's value they add to the record's own level: 63
// gives 64 levels, within the limit of 128, while 200 gives 201 and fails.
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// clang-format off
INSTANTIATE_TEST_SUITE_P(
    Cases, StartBody,
    ::testing::Values(
        BodyCase{"object", R"({"path":"p","arg":"a"})", true},
        BodyCase{"object_home", R"({"path":"p","arg":"a","home_dir":"h"})", true},
        BodyCase{"object_home_null", R"({"home_dir":null,"arg":"a","path":"p"})", true},
        BodyCase{"array", R"(["p","a",null])", true},
        BodyCase{"array_home", R"(["p","a","h"])", true},
        BodyCase{"whitespace", " \t\r\n{\"path\":\"\",\"arg\":\"\"} \n", true},
        BodyCase{"unknown_nested", R"({"x":{"y":[1,2,{"z":null}]},"path":"p","arg":"a"})", true},
        BodyCase{"unknown_bad_utf8", "{\"x\":\"\xff\xfe\",\"path\":\"p\",\"arg\":\"a\"}", true},
        BodyCase{"unknown_deep_64", "{\"x\":" + nested(63) + ",\"path\":\"p\",\"arg\":\"a\"}", true},
        BodyCase{"empty", "", false},
        BodyCase{"empty_array", "[]", false},
        BodyCase{"empty_object", "{}", false},
        BodyCase{"missing_arg", R"({"path":"p"})", false},
        BodyCase{"path_twice", R"({"path":"p","arg":"a","path":"q"})", false},
        BodyCase{"home_twice", R"({"path":"p","arg":"a","home_dir":null,"home_dir":"h"})", false},
        BodyCase{"array_two", R"(["p","a"])", false},
        BodyCase{"array_four", R"(["p","a",null,1])", false},
        BodyCase{"array_nested", R"([["p"],"a",null])", false},
        BodyCase{"path_number", R"({"path":1,"arg":"a"})", false},
        BodyCase{"path_null", R"({"path":null,"arg":"a"})", false},
        BodyCase{"home_number", R"({"path":"p","arg":"a","home_dir":0})", false},
        BodyCase{"home_object", R"({"path":"p","arg":"a","home_dir":{}})", false},
        BodyCase{"string_top", R"("p")", false},
        BodyCase{"null_top", "null", false},
        BodyCase{"bom", "\xEF\xBB\xBF{\"path\":\"p\",\"arg\":\"a\"}", false},
        BodyCase{"trailing", R"({"path":"p","arg":"a"} x)", false},
        BodyCase{"two_values", R"({"path":"p","arg":"a"}{})", false},
        BodyCase{"trailing_comma", R"({"path":"p","arg":"a",})", false},
        BodyCase{"comment", R"({"path":"p","arg":"a"}/**/)", false},
        BodyCase{"control_char", "{\"path\":\"a\x01\",\"arg\":\"a\"}", false},
        BodyCase{"bad_escape", R"({"path":"\q","arg":"a"})", false},
        BodyCase{"lone_surrogate", R"({"path":"\ud800","arg":"a"})", false},
        BodyCase{"field_bad_utf8", "{\"path\":\"\xc3\",\"arg\":\"a\"}", false},
        BodyCase{"key_bad_utf8", "{\"\xff\":1,\"path\":\"p\",\"arg\":\"a\"}", false},
        BodyCase{"unknown_malformed", R"({"x":[1,,2],"path":"p","arg":"a"})", false},
        BodyCase{"too_deep", "{\"x\":" + nested(200) + ",\"path\":\"p\",\"arg\":\"a\"}", false}),
    // clang-format on
    [](const auto& info) { return std::string(info.param.name); });

TEST(StartParams, DecodesEscapesAndKeepsStringsVerbatim) {
    auto p = read_start_params(R"({"path":"C:\\core \u00e9\ud83d\ude00.exe","arg":" -x ","home_dir":"\"h\"\n"})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->path, "C:\\core \xC3\xA9\xF0\x9F\x98\x80.exe");
    EXPECT_EQ(p->arg, " -x ");
    EXPECT_EQ(p->home_dir, std::optional<std::string>("\"h\"\n"));
    // An empty string is a value and a null is none, so "arg" comes back empty while "home_dir"
    // has no value.
    auto q = read_start_params(R"(["p","",null])");
    ASSERT_TRUE(q);
    EXPECT_EQ(q->arg, "");
    EXPECT_FALSE(q->home_dir);
}

// Unlike "home_dir", both priority fields are required in either form, and the flag is not
// converted from other types.
TEST(PriorityParams, StrictBooleanAndBothForms) {
    auto p = read_priority_params(R"({"enable":true,"process_name":"a.exe"})");
    ASSERT_TRUE(p);
    EXPECT_EQ(p->process_name, "a.exe");
    EXPECT_TRUE(p->enable);
    // The fields come in table order, name first, whereas the object above gives them the other
    // way round.
    auto q = read_priority_params(R"(["b.exe",false])");
    ASSERT_TRUE(q);
    EXPECT_FALSE(q->enable);
    // In turn: a string, a number and a null for the flag, a missing flag, an element too many,
    // and a flag given twice.
    for (const char* bad : {R"({"process_name":"a","enable":"true"})", R"({"process_name":"a","enable":1})",
                            R"({"process_name":"a","enable":null})", R"({"process_name":"a"})", R"(["a",true,1])",
                            R"({"process_name":"a","enable":true,"enable":false})"})
        EXPECT_FALSE(read_priority_params(bad)) << bad;
}

}  // namespace
}  // namespace orvik
