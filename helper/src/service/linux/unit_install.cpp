#include "service/linux/unit_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "service/linux/atomic_file.h"
#include "service/linux/placement_check.h"
#include "service/linux/systemd_units.h"
#include "support/errno_text.h"
#include "support/unique_fd.h"

namespace orvik {
namespace {

const std::string kSocket(SOCKET_UNIT_NAME);
const std::string kService(SERVICE_UNIT_NAME);

constexpr mode_t kKeyDirectoryMode = 0700;
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kUnitFileMode = 0644;
constexpr std::size_t kMaxKeyFileBytes = 4096;

// What a failure leaves, said after it.
const std::string kLeftAsItWas = "; the earlier installation is left as it was";
const std::string kNotInstalled = "; " + kService + " is not installed";
const std::string kInstalledNotRunning =
    "; the units are in /etc/systemd/system but " + kService + " may not run (helper uninstall removes them)";

bool exists(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

bool is_directory(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::expected<void, std::string> systemctl(const UnitInstallDeps& deps, const std::vector<std::string>& args,
                                           const std::string& left) {
    const auto ran = deps.systemctl.run(args);
    if (!ran) return std::unexpected(systemctl_command_text(args) + ": " + errno_text(ran.error()) + left);
    if (*ran != 0) {
        return std::unexpected(systemctl_command_text(args) + " exited with status " + std::to_string(*ran) + left);
    }
    return {};
}

// The documented sign of a system booted with systemd (sd_booted).
std::expected<void, std::string> systemd_running(const UnitInstallDeps& deps, std::string_view mode) {
    if (is_directory(deps.root + "/run/systemd/system")) return {};
    return std::unexpected(std::string(mode) + " needs a running systemd (there is no /run/systemd/system)");
}

bool units_present(const UnitInstallDeps& deps) {
    const std::string dir = unit_directory(deps.root);
    return exists(dir + "/" + kSocket) || exists(dir + "/" + kService);
}

std::expected<void, std::string> stop_and_disable(const UnitInstallDeps& deps, const std::string& left) {
    return systemctl(deps, {"--quiet", "disable", "--now", kSocket, kService}, left);
}

std::expected<void, std::string> remove_units(const UnitInstallDeps& deps, const std::string& left) {
    const std::string dir = unit_directory(deps.root);
    for (const std::string& name : {kSocket, kService}) {
        if (auto removed = remove_file_durably(dir, name); !removed) return std::unexpected(removed.error() + left);
    }
    return {};
}

std::expected<void, std::string> store_key(const UnitInstallDeps& deps, const std::optional<std::string>& key) {
    const std::string dir = key_directory(deps.root);
    if (!key) {
        auto removed = remove_file_durably(dir, KEY_FILE_NAME);
        if (!removed) return std::unexpected(removed.error() + kNotInstalled);
        return {};
    }
    if (auto made = ensure_root_directory(dir, kKeyDirectoryMode); !made) {
        return std::unexpected(made.error() + kNotInstalled);
    }
    if (auto written = write_file_atomically(dir, KEY_FILE_NAME, *key, kKeyFileMode); !written) {
        return std::unexpected(written.error() + kNotInstalled);
    }
    return {};
}

std::expected<void, std::string> write_units(const UnitInstallDeps& deps, const std::string& executable,
                                             bool with_key) {
    const std::string dir = unit_directory(deps.root);
    auto written = write_file_atomically(dir, kSocket, socket_unit_text(), kUnitFileMode);
    if (written) written = write_file_atomically(dir, kService, service_unit_text(executable, with_key), kUnitFileMode);
    if (!written) {
        (void)remove_units(deps, "");  // a socket unit alone is no installation
        return std::unexpected(written.error() + kNotInstalled);
    }
    return {};
}

}  // namespace

std::string key_directory(const std::string& root) { return root + std::string(KEY_DIRECTORY); }
std::string unit_directory(const std::string& root) { return root + std::string(UNIT_DIRECTORY); }

std::expected<void, std::string> install_units(const std::optional<std::string>& key, const UnitInstallDeps& deps) {
    if (auto running = systemd_running(deps, "install"); !running) return running;
    auto executable = deps.executable_path();
    if (!executable) return std::unexpected(executable.error());
    if (auto problem = deps.placement_problem(*executable)) return std::unexpected(placement_refusal(*problem));

    if (units_present(deps)) {
        if (auto stopped = stop_and_disable(deps, kLeftAsItWas); !stopped) return stopped;
        if (auto removed = remove_units(deps, kNotInstalled); !removed) return removed;
    }
    if (auto stored = store_key(deps, key); !stored) return stored;
    if (auto written = write_units(deps, *executable, key.has_value()); !written) return written;

    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"--quiet", "enable", "--now", kSocket},
          std::vector<std::string>{"start", kService}}) {
        if (auto done = systemctl(deps, step, kInstalledNotRunning); !done) return done;
    }
    return {};
}

std::expected<UnitsRemoved, std::string> uninstall_units(const UnitInstallDeps& deps) {
    if (auto running = systemd_running(deps, "uninstall"); !running) return std::unexpected(running.error());
    const bool units = units_present(deps);
    if (!units && !exists(key_directory(deps.root) + "/" + std::string(KEY_FILE_NAME))) {
        return UnitsRemoved::not_installed;
    }
    if (units) {
        if (auto stopped = stop_and_disable(deps, "; nothing was removed"); !stopped) {
            return std::unexpected(stopped.error());
        }
        const std::string left = "; " + kService + " is stopped and disabled, its files may remain";
        if (auto removed = remove_units(deps, left); !removed) return std::unexpected(removed.error());
    }
    if (auto removed = remove_file_durably(key_directory(deps.root), KEY_FILE_NAME); !removed) {
        return std::unexpected(removed.error() + "; the units are removed, the key file remains");
    }
    if (auto reloaded = systemctl(deps, {"daemon-reload"}, "; the units are removed, systemd still knows them");
        !reloaded) {
        return std::unexpected(reloaded.error());
    }
    return UnitsRemoved::removed;
}

std::expected<std::string, std::string> own_executable_path() {
    std::string path(4096, '\0');
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::unexpected("readlink /proc/self/exe: " + errno_text(errno));
    if (static_cast<std::size_t>(n) >= path.size()) return std::unexpected("readlink /proc/self/exe: path too long");
    path.resize(static_cast<std::size_t>(n));
    if (path.ends_with(" (deleted)") || !path.starts_with("/")) {
        return std::unexpected("helper's own file is gone (" + path + "): install it again and run that one");
    }
    return path;
}

std::optional<std::string> read_key_file(const std::string& path) {
    const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::nullopt;
    std::string text(kMaxKeyFileBytes, '\0');
    std::size_t size = 0;
    for (;;) {
        const ssize_t n = ::read(fd.get(), text.data() + size, text.size() - size);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) size = 0;  // unreadable counts as none
        if (n <= 0) break;
        size += static_cast<std::size_t>(n);
        if (size == text.size()) break;
    }
    text.resize(size);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (text.empty()) return std::nullopt;
    return text;
}

}  // namespace orvik
