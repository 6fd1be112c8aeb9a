/*
 * Runs names_local_file over a table of path texts, accepted forms first, then remote, device and
 * DOS device names. Nothing is opened, so the paths need not exist.
 */
#include "core/path_form.h"

#include <gtest/gtest.h>

#include <string>

namespace orvik {
namespace {

TEST(PathForm, LocalFilesOnly) {
    // Near misses matter on both sides: "com10" has five characters and so is no COM port, while
    // "Aux .txt" is cut at the dot and loses its trailing space before it matches AUX. "//?/C:/"
    // is refused because the long-path prefix counts only with backslashes.
    struct Case {
        const wchar_t* path;
        bool local;
    } cases[] = {
        {L"C:\\cores\\core.exe", true},
        {L"c:/cores/core.exe", true},
        {L"core.exe", true},
        {L"..\\bin\\core.exe", true},
        {L"C:core.exe", true},
        {L"\\cores\\core.exe", true},
        {L"\\\\?\\C:\\cores\\core.exe", true},
        {L"\\??\\C:\\cores\\core.exe", true},
        {L"C:\\cores\\console.exe", true},
        {L"C:\\cores\\com10.exe", true},
        {L"\\\\server\\share\\core.exe", false},
        {L"//server/share/core.exe", false},
        {L"\\/server\\share\\core.exe", false},
        {L"\\\\?\\UNC\\server\\share\\core.exe", false},
        {L"\\??\\UNC\\server\\share\\core.exe", false},
        {L"\\\\.\\pipe\\x", false},
        {L"\\\\.\\NUL", false},
        {L"\\\\.\\C:\\cores\\core.exe", false},
        {L"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\share\\core.exe", false},
        {L"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\core.exe", false},
        {L"\\\\?\\pipe\\x", false},
        {L"//?/C:/cores/core.exe", false},
        {L"NUL", false},
        {L"nul", false},
        {L"CON", false},
        {L"NUL:", false},
        {L"C:\\cores\\nul.exe", false},
        {L"C:\\cores\\Aux .txt", false},
        {L"COM1", false},
        {L"lpt9.exe", false},
        {L"CONOUT$", false},
    };
    for (const Case& c : cases) {
        // The message narrows each wide unit to a char, which suffices because the table's paths
        // are ASCII.
        EXPECT_EQ(names_local_file(c.path), c.local) << std::string(c.path, c.path + std::wstring_view(c.path).size());
    }
}

}  // namespace
}  // namespace orvik
