// helper.exe: prints the core digest or the version, installs or removes the service,
// or runs as it.
#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "core/expected_core_sha256.h"
#include "entry/run_entry.h"
#include "orvik_version.h"
#include "service/windows/service_main.h"
#include "service/windows/service_names.h"
#include "service/windows/windows_entry_calls.h"
#include "support/utf16.h"

namespace {

std::expected<void, orvik::WinError> run_service_dispatcher() {
    SERVICE_TABLE_ENTRYW table[] = {
        {const_cast<wchar_t*>(orvik::SERVICE_NAME), orvik::service_main},
        {nullptr, nullptr},
    };
    if (!StartServiceCtrlDispatcherW(table)) {
        return std::unexpected(orvik::WinError{"StartServiceCtrlDispatcherW", GetLastError()});
    }
    return {};
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::vector<std::optional<std::string>> args;
    for (int i = 1; i < argc; ++i) args.push_back(orvik::utf16_to_utf8(std::wstring_view(argv[i])));
    auto calls = orvik::system_windows_entry_calls(run_service_dispatcher);
    return orvik::run_entry(args, {orvik::VERSION, orvik::EXPECTED_CORE_SHA256}, *calls);
}
