/*
 * Pairs each command-line element with the exact text append_quoted_argument must write for it.
 * The same rows serve a plain string comparison and a round trip through the Windows parser, so
 * both columns must stay true for both uses.
 */
#pragma once
// Test data: command-line elements and how they are written, for the quoting rule and
// for both command lines built with it (the service's and the core's).
#include <string_view>

namespace orvik::testing {

struct QuotingCase {
    std::wstring_view element;
    std::wstring_view written;
};

inline constexpr QuotingCase QUOTING_CASES[] = {
    {LR"()", LR"("")"},
    {LR"(plain)", LR"(plain)"},
    {LR"(two words)", LR"("two words")"},
    {L"tab\there", L"\"tab\there\""},
    {LR"(say "hi")", LR"("say \"hi\"")"},
    {LR"(a"b)", LR"("a\"b")"},
    {LR"(C:\dir\)", LR"(C:\dir\)"},
    {LR"(C:\my dir\)", LR"("C:\my dir\\")"},
    {LR"(C:\my dir\\)", LR"("C:\my dir\\\\")"},
    {LR"(back\"quote)", LR"("back\\\"quote")"},
    {LR"(a\\b c)", LR"("a\\b c")"},
    {LR"(\)", LR"(\)"},
    {LR"(--service)", LR"(--service)"},
    {LR"(C:\dir\helper.exe)", LR"(C:\dir\helper.exe)"},
    {LR"(C:\Program Files\helper.exe)", LR"("C:\Program Files\helper.exe")"},
    {L"vt\vhere", L"\"vt\vhere\""},
    {LR"(a\"b)", LR"("a\\\"b")"},
    {LR"(ends in \)", LR"("ends in \\")"},
    {LR"(back\slash)", LR"(back\slash)"},
    {LR"(a b)", LR"("a b")"},
    {LR"(q"uote)", LR"("q\"uote")"},
    {LR"(x\\"y)", LR"("x\\\\\"y")"},
    {LR"(trail\)", LR"(trail\)"},
    {LR"(trail\ )", LR"("trail\ ")"},
    {LR"(\\server\share)", LR"(\\server\share)"},
    {LR"(--auth-key)", LR"(--auth-key)"},
    {LR"("")", LR"("\"\"")"},
    {LR"(say "hi" twice)", LR"("say \"hi\" twice")"},
    {LR"(\")", LR"("\\\"")"},
    {LR"(a\\b c\)", LR"("a\\b c\\")"},
    {L"line\nbreak", L"\"line\nbreak\""},
};

}  // namespace orvik::testing
