// helper on Linux: prints the core digest, installs or removes the systemd units, or
// serves the control API (under systemd or run by hand).
#include <stdlib.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected_core_sha256.h"
#include "service/linux/foreground_service.h"
#include "service/linux/linux_entry.h"
#include "service/linux/placement_check.h"
#include "service/linux/systemd_units.h"
#include "service/linux/unit_install.h"

namespace {

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

class SystemLinuxEntryCalls final : public orvik::LinuxEntryCalls {
public:
    bool write_stdout(std::string_view bytes) override { return write_all(STDOUT_FILENO, bytes); }
    void write_stderr(std::string_view line) override { (void)write_all(STDERR_FILENO, line); }
    bool is_root() override { return ::geteuid() == 0; }
    std::expected<void, std::string> install_service(const std::optional<std::string>& key) override {
        return orvik::install_units(key, deps());
    }
    std::expected<orvik::UnitsRemoved, std::string> uninstall_service() override {
        return orvik::uninstall_units(deps());
    }
    std::optional<std::string> read_credential_key() override {
        const char* dir = ::getenv("CREDENTIALS_DIRECTORY");
        if (dir == nullptr || *dir == '\0') return std::nullopt;
        return orvik::read_key_file(std::string(dir) + "/" + std::string(orvik::KEY_CREDENTIAL_NAME));
    }
    std::optional<std::string> read_stored_auth_key() override {
        return orvik::read_key_file(orvik::key_directory("") + "/" + std::string(orvik::KEY_FILE_NAME));
    }
    int run_service(const std::optional<std::string>& key) override { return orvik::run_foreground_service(key); }

private:
    orvik::SystemSystemctl systemctl_;
    orvik::UnitInstallDeps deps() {
        return orvik::UnitInstallDeps{systemctl_, "", orvik::own_executable_path, orvik::placement_problem};
    }
};

}  // namespace

int main(int argc, char** argv) {
    SystemLinuxEntryCalls calls;
    return orvik::run_linux_entry(std::vector<std::string>(argv + 1, argv + argc), orvik::EXPECTED_CORE_SHA256, calls);
}
