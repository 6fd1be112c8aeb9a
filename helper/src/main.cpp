// helper.exe: prints the core digest, installs or removes the service, or runs as it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/expected_core_sha256.h"
#include "entry_point.h"
#include "service/windows/key_store.h"
#include "service/windows/service_install.h"
#include "service/windows/service_names.h"
#include "service_main.h"
#include "support/utf16.h"

namespace {

bool write_handle(DWORD which, std::string_view bytes) {
    // WriteFile, not the C runtime: exact bytes, no "\r\n" translation, one write.
    DWORD written = 0;
    return WriteFile(GetStdHandle(which), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
}

class SystemEntryCalls final : public orvik::EntryCalls {
public:
    bool write_stdout(std::string_view bytes) override { return write_handle(STD_OUTPUT_HANDLE, bytes); }
    void write_stderr(std::string_view line) override { (void)write_handle(STD_ERROR_HANDLE, line); }
    std::expected<void, orvik::WinError> install_service(const std::optional<std::string>& key) override {
        return orvik::install_service(key, orvik::system_service_control());
    }
    std::expected<orvik::Uninstalled, orvik::WinError> uninstall_service() override {
        return orvik::uninstall_service(orvik::system_service_control());
    }
    std::optional<std::string> read_stored_auth_key() override { return orvik::read_stored_auth_key(); }
    bool set_auth_key_variable(const std::string& key) override {
        return SetEnvironmentVariableW(L"HELPER_AUTH_KEY", orvik::utf8_to_utf16<wchar_t>(key).c_str()) != 0;
    }
    std::expected<void, orvik::WinError> run_service_dispatcher() override {
        SERVICE_TABLE_ENTRYW table[] = {
            {const_cast<wchar_t*>(orvik::SERVICE_NAME), orvik::service_main},
            {nullptr, nullptr},
        };
        if (!StartServiceCtrlDispatcherW(table)) {
            return std::unexpected(orvik::WinError{"StartServiceCtrlDispatcherW", GetLastError()});
        }
        return {};
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::optional<std::string>> args;
    for (int i = 1; i < argc; ++i) args.push_back(orvik::utf16_to_utf8(std::wstring_view(argv[i])));

    SystemEntryCalls calls;
    return orvik::run_entry(args, orvik::EXPECTED_CORE_SHA256, calls);
}
