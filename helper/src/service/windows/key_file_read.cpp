#include "service/windows/key_file_read.h"

#include "entry/install_key.h"
#include "service/windows/win_error.h"
#include "support/admin_only_windows.h"

namespace orvik {
namespace {

// Closes through the interface, so that the fake sees every close.
class FileHandle {
public:
    FileHandle(KeyFileApi& api, HANDLE handle) : api_(api), handle_(handle) {}
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    ~FileHandle() { api_.close(handle_); }
    HANDLE get() const { return handle_; }

private:
    KeyFileApi& api_;
    HANDLE handle_;
};

std::string failed(const char* call, DWORD code) { return describe(WinError{call, code}); }

class SystemKeyFileApi final : public KeyFileApi {
public:
    std::expected<HANDLE, DWORD> open(const std::wstring& path) override {
        HANDLE file = CreateFileW(path.c_str(), GENERIC_READ | READ_CONTROL, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        if (file == INVALID_HANDLE_VALUE) return std::unexpected(GetLastError());
        return file;
    }
    std::expected<BY_HANDLE_FILE_INFORMATION, DWORD> information(HANDLE file) override {
        BY_HANDLE_FILE_INFORMATION info{};
        if (!GetFileInformationByHandle(file, &info)) return std::unexpected(GetLastError());
        return info;
    }
    DWORD file_type(HANDLE file) override { return GetFileType(file); }
    std::expected<ObjectSecurity, DWORD> security(HANDLE file) override { return read_object_security(file); }
    std::expected<std::string, DWORD> read(HANDLE file, std::size_t limit) override {
        std::string text(limit + 1, '\0');
        std::size_t size = 0;
        while (size < text.size()) {
            DWORD n = 0;
            if (!ReadFile(file, text.data() + size, static_cast<DWORD>(text.size() - size), &n, nullptr)) {
                if (GetLastError() == ERROR_BROKEN_PIPE) break;
                return std::unexpected(GetLastError());
            }
            if (n == 0) break;
            size += n;
        }
        text.resize(size);
        return text;
    }
    void close(HANDLE file) override { CloseHandle(file); }
};

}  // namespace

KeyFileApi& system_key_file_api() {
    static SystemKeyFileApi api;
    return api;
}

std::expected<std::string, std::string> read_key_stream(HANDLE handle, KeyFileApi& api) {
    auto text = api.read(handle, kMaxKeyFileBytes);
    if (!text) return std::unexpected(failed("ReadFile", text.error()));
    if (text->size() > kMaxKeyFileBytes) {
        return std::unexpected("it holds more than " + std::to_string(kMaxKeyFileBytes) + " bytes");
    }
    return std::move(*text);
}

std::expected<std::string, std::string> read_private_key_file(const std::wstring& path,
                                                              std::span<const std::string> readers, KeyFileApi& api) {
    auto opened = api.open(path);
    if (!opened) return std::unexpected("the file cannot be opened: " + failed("CreateFileW", opened.error()));
    const FileHandle file(api, *opened);
    auto info = api.information(file.get());
    if (!info) return std::unexpected(failed("GetFileInformationByHandle", info.error()));
    if (info->dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return std::unexpected(std::string("the file is a link; name the file itself"));
    }
    if ((info->dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || api.file_type(file.get()) != FILE_TYPE_DISK) {
        return std::unexpected(std::string("the file is not a regular file"));
    }
    auto security = api.security(file.get());
    if (!security) return std::unexpected(failed("GetSecurityInfo", security.error()));
    if (auto reason = readable_by_others_reason(*security, "the file", readers)) {
        return std::unexpected(*reason + "; only its owner may read it");
    }
    return read_key_stream(file.get(), api);
}

}  // namespace orvik
