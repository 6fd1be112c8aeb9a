#include "service/windows/key_file_read.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "entry/install_key.h"

namespace orvik {
namespace {

const std::string kUser = "S-1-5-21-1-2-3-1001";
const std::vector<std::string> kReaders = {std::string(SID_SYSTEM), std::string(SID_ADMINISTRATORS), kUser};
const std::string kKey = "00112233445566778899aabbccddeeff\r\n";

// Records each call; what the file looks like is set per case.
class FakeKeyFile final : public KeyFileApi {
public:
    std::vector<std::string> calls;
    std::optional<DWORD> open_error;
    DWORD attributes = FILE_ATTRIBUTE_ARCHIVE;
    DWORD type = FILE_TYPE_DISK;
    ObjectSecurity object{kUser, std::vector<AccessEntry>{{AccessEntry::Kind::allow, false, 0x1F01FF, kUser}}};
    std::string content = kKey;

    std::expected<HANDLE, DWORD> open(const std::wstring& path) override {
        calls.push_back("CreateFileW " + std::string(path.begin(), path.end()));
        if (open_error) return std::unexpected(*open_error);
        return reinterpret_cast<HANDLE>(0x44);
    }
    std::expected<BY_HANDLE_FILE_INFORMATION, DWORD> information(HANDLE) override {
        calls.push_back("GetFileInformationByHandle");
        BY_HANDLE_FILE_INFORMATION info{};
        info.dwFileAttributes = attributes;
        return info;
    }
    DWORD file_type(HANDLE) override {
        calls.push_back("GetFileType");
        return type;
    }
    std::expected<ObjectSecurity, DWORD> security(HANDLE) override {
        calls.push_back("GetSecurityInfo");
        return object;
    }
    std::expected<std::string, DWORD> read(HANDLE, std::size_t limit) override {
        calls.push_back("ReadFile " + std::to_string(limit));
        return content.substr(0, limit + 1);
    }
    void close(HANDLE) override { calls.push_back("CloseHandle"); }
};

using Calls = std::vector<std::string>;
const std::string kRead = "ReadFile " + std::to_string(kMaxKeyFileBytes);

TEST(WindowsKeyFile, APrivateFileIsReadWholeAndClosed) {
    FakeKeyFile fake;
    EXPECT_EQ(read_private_key_file(L"C:\\k.txt", kReaders, fake), kKey);
    EXPECT_EQ(fake.calls, (Calls{"CreateFileW C:\\k.txt", "GetFileInformationByHandle", "GetFileType",
                                 "GetSecurityInfo", kRead, "CloseHandle"}));
}

// What is refused, before a byte is read, and the handle closed all the same.
TEST(WindowsKeyFile, RefusesWhatIsNotAPrivateRegularFile) {
    struct Case {
        const char* name;
        void (*arrange)(FakeKeyFile&);
        std::string error;
    } cases[] = {
        {"a symbolic link or junction (Windows reports the link itself)",
         [](FakeKeyFile& f) { f.attributes |= FILE_ATTRIBUTE_REPARSE_POINT; },
         "the file is a link; name the file itself"},
        {"a folder", [](FakeKeyFile& f) { f.attributes = FILE_ATTRIBUTE_DIRECTORY; }, "the file is not a regular file"},
        {"a pipe", [](FakeKeyFile& f) { f.type = FILE_TYPE_PIPE; }, "the file is not a regular file"},
        {"readable by Users",
         [](FakeKeyFile& f) {
             f.object.dacl->push_back({AccessEntry::Kind::allow, false, 0x1200A9, "S-1-5-32-545"});
         },
         "the file lets S-1-5-32-545 read or change it (0x00000001); only its owner may read it"},
        {"another user's", [](FakeKeyFile& f) { f.object.owner = "S-1-5-21-1-2-3-1002"; },
         "the file is owned by S-1-5-21-1-2-3-1002; only its owner may read it"},
        {"too long", [](FakeKeyFile& f) { f.content = std::string(kMaxKeyFileBytes + 1, 'a'); },
         "it holds more than 65536 bytes"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeKeyFile fake;
        c.arrange(fake);
        auto read = read_private_key_file(L"C:\\k.txt", kReaders, fake);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), c.error);
        EXPECT_EQ(fake.calls.back(), "CloseHandle");
        EXPECT_EQ(std::count(fake.calls.begin(), fake.calls.end(), kRead), c.error.starts_with("it holds") ? 1 : 0);
    }
    FakeKeyFile missing;
    missing.open_error = ERROR_FILE_NOT_FOUND;
    auto read = read_private_key_file(L"C:\\none.txt", kReaders, missing);
    ASSERT_FALSE(read);
    EXPECT_TRUE(read.error().starts_with("the file cannot be opened: CreateFileW failed")) << read.error();
    EXPECT_EQ(read.error().find("none.txt"), std::string::npos) << "the path is not repeated";
    EXPECT_EQ(missing.calls, Calls{"CreateFileW C:\\none.txt"});
}

}  // namespace
}  // namespace orvik
