#include "service/linux/linux_entry_calls.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "support/unique_fd.h"
#include "entry/exit_status.h"
#include "service/linux/foreground_service.h"
#include "service/linux/key_file_read.h"
#include "service/linux/placement_check.h"
#include "service/linux/systemd_units.h"
#include "service/linux/unit_install.h"
#include "service/linux/write_all.h"
#include "support/errno_text.h"

namespace orvik {
namespace {

constexpr mode_t kResultFileMode = 0644;  // the caller who named it reads it; it holds no key

class SystemLinuxEntryCalls final : public EntryCalls {
public:
    std::string service_name() override { return std::string(SERVICE_UNIT_NAME); }
    bool write_stdout(std::string_view bytes) override { return write_all(STDOUT_FILENO, bytes); }
    void write_stderr(std::string_view text) override { (void)write_all(STDERR_FILENO, text); }

    // The caller is unprivileged and this runs as root: a new file only, never through
    // a link, never an existing file that root would then overwrite.
    std::expected<void, std::string> create_result_file(const std::string& path) override {
        result_.reset(
            ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, kResultFileMode));
        if (!result_) return std::unexpected("the file cannot be made new: " + errno_text(errno));
        return {};
    }
    void write_result_file(std::string_view text) override {
        if (result_) (void)write_all(result_.get(), text);
    }

    std::expected<std::string, std::string> read_key_file(const std::string& path) override {
        return read_private_key_file(path, ::geteuid());
    }
    std::expected<std::string, std::string> read_key_standard_input() override {
        auto text = read_key_stream(STDIN_FILENO);
        if (!text) return std::unexpected("standard input: " + text.error());
        return text;
    }

    std::expected<void, Failure> install(const InstallRequest& request) override {
        if (::geteuid() != 0) return std::unexpected(Failure{EXIT_NOT_ADMIN, "install must be run as root"});
        return install_units(request, deps());
    }
    std::expected<Uninstalled, Failure> uninstall() override {
        if (::geteuid() != 0) return std::unexpected(Failure{EXIT_NOT_ADMIN, "uninstall must be run as root"});
        return uninstall_units(deps());
    }

    // The key systemd handed over as a credential, else the one install stored.
    std::optional<std::string> read_stored_auth_key() override {
        const char* dir = ::getenv("CREDENTIALS_DIRECTORY");
        if (dir != nullptr && *dir != '\0') {
            if (auto key = orvik::read_key_file(std::string(dir) + "/" + std::string(KEY_CREDENTIAL_NAME))) return key;
        }
        return orvik::read_key_file(key_directory("") + "/" + std::string(KEY_FILE_NAME));
    }
    std::expected<void, Failure> serve(const std::optional<std::string>& key) override {
        const int status = run_foreground_service(key);
        if (status != 0) return std::unexpected(Failure{status, ""});  // its error line is written
        return {};
    }
    std::expected<void, Failure> run_without_mode() override {
        return std::unexpected(Failure{EXIT_FAILED, std::string(LINUX_USAGE)});
    }

private:
    SystemSystemctl systemctl_;
    UniqueFd result_;

    UnitInstallDeps deps() { return UnitInstallDeps{systemctl_, "", own_executable_path, placement_problem}; }
};

}  // namespace

std::unique_ptr<EntryCalls> system_linux_entry_calls() { return std::make_unique<SystemLinuxEntryCalls>(); }

}  // namespace orvik
