#include "service/linux/unit_install.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>
#include <vector>

#include "entry/exit_status.h"
#include "entry/install_key.h"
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
constexpr std::size_t kMaxStoredKeyBytes = kMaxInstallKeyDigits;

// What a failure leaves, said after it.
const std::string kLeftAsItWas = "; the earlier installation is left as it was";
const std::string kNotInstalled = "; " + kService + " is not installed";
const std::string kKeyStoredOnly =
    "; the new key is stored, the earlier installation keeps running with its own until it restarts";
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

std::unexpected<Failure> failed(int status, std::string text) {
    return std::unexpected(Failure{status, std::move(text)});
}

std::expected<void, Failure> systemctl(const UnitInstallDeps& deps, const std::vector<std::string>& args,
                                       const std::string& left, int status = EXIT_SERVICE_MANAGER) {
    const auto ran = deps.systemctl.run(args);
    if (!ran) return failed(status, systemctl_command_text(args) + ": " + errno_text(ran.error()) + left);
    if (*ran != 0) {
        return failed(status, systemctl_command_text(args) + " exited with status " + std::to_string(*ran) + left);
    }
    return {};
}

// The documented sign of a system booted with systemd (sd_booted).
std::expected<void, Failure> systemd_running(const UnitInstallDeps& deps, std::string_view mode) {
    if (is_directory(deps.root + "/run/systemd/system")) return {};
    return failed(EXIT_SERVICE_MANAGER,
                  std::string(mode) + " needs a running systemd (there is no /run/systemd/system)");
}

// A package's units (or those `cmake --install --component system` put below a prefix),
// where systemd reads the vendor's: install then gives them the key and writes no units,
// which in /etc/systemd/system would hide them.
bool packaged(const UnitInstallDeps& deps) {
    for (const std::string_view dir : PACKAGE_UNIT_DIRECTORIES) {
        if (exists(deps.root + std::string(dir) + "/" + kService)) return true;
    }
    return false;
}

bool units_present(const UnitInstallDeps& deps) {
    const std::string dir = unit_directory(deps.root);
    return exists(dir + "/" + kSocket) || exists(dir + "/" + kService);
}

std::expected<void, Failure> stop_and_disable(const UnitInstallDeps& deps, const std::string& left) {
    return systemctl(deps, {"--quiet", "disable", "--now", kSocket, kService}, left);
}

std::expected<void, std::string> remove_units(const UnitInstallDeps& deps, const std::string& left) {
    const std::string dir = unit_directory(deps.root);
    for (const std::string& name : {kSocket, kService}) {
        if (auto removed = remove_file_durably(dir, name); !removed) return std::unexpected(removed.error() + left);
    }
    return {};
}

std::string key_path(const UnitInstallDeps& deps) {
    return key_directory(deps.root) + "/" + std::string(KEY_FILE_NAME);
}

std::expected<void, Failure> store_key(const UnitInstallDeps& deps, const std::string& key, const std::string& left) {
    const std::string dir = key_directory(deps.root);
    auto stored = ensure_root_directory(dir, kKeyDirectoryMode);
    if (stored) stored = write_file_atomically(dir, KEY_FILE_NAME, key, kKeyFileMode);
    if (!stored) return failed(EXIT_FAILED, stored.error() + left);
    return {};
}

// Each unit replaced whole; the socket's text never changes, so the earlier
// installation runs on until the service is restarted.
std::expected<void, Failure> write_units(const UnitInstallDeps& deps, const std::string& executable, bool with_key,
                                         const std::string& left) {
    const std::string dir = unit_directory(deps.root);
    auto written = write_file_atomically(dir, kSocket, socket_unit_text(), kUnitFileMode);
    if (written) written = write_file_atomically(dir, kService, service_unit_text(executable, with_key), kUnitFileMode);
    if (!written) return failed(EXIT_FAILED, written.error() + left);
    return {};
}

// The key folder goes with its last file; one that holds anything else stays.
void remove_key_directory_if_empty(const UnitInstallDeps& deps) { (void)::rmdir(key_directory(deps.root).c_str()); }

// With a package's units: the key stored (kept, or removed), units of an earlier
// `helper install` that would hide the package's removed, the service restarted on it.
std::expected<void, Failure> install_for_package(const InstallRequest& request, const UnitInstallDeps& deps) {
    const std::string left = "; the package's units are unchanged";
    if (request.key == InstallRequest::Key::keep && !read_key_file(key_path(deps))) {
        return failed(EXIT_USAGE, std::string(NO_STORED_KEY));
    }
    if (request.key == InstallRequest::Key::given) {
        if (auto stored = store_key(deps, request.text, left); !stored) return stored;
    }
    if (request.key == InstallRequest::Key::none) {
        if (auto removed = remove_file_durably(key_directory(deps.root), KEY_FILE_NAME); !removed) {
            return failed(EXIT_FAILED, removed.error() + left);
        }
    }
    if (units_present(deps)) {
        if (auto removed = remove_units(deps, left); !removed) return failed(EXIT_FAILED, removed.error());
    }
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"--quiet", "enable", "--now", kSocket}}) {
        if (auto done = systemctl(deps, step, left); !done) return done;
    }
    return systemctl(deps, {"restart", kService}, "; the key is stored", EXIT_NOT_RUNNING);
}

// With a package's units: the key (and units of an earlier `helper install`) removed,
// the package's service restarted without it.
std::expected<UnitsRemoved, Failure> uninstall_for_package(const UnitInstallDeps& deps) {
    const bool units = units_present(deps);
    if (!units && !exists(key_path(deps))) return UnitsRemoved::not_installed;
    if (units) {
        if (auto removed = remove_units(deps, ""); !removed) return failed(EXIT_SERVICE_MANAGER, removed.error());
    }
    if (auto removed = remove_file_durably(key_directory(deps.root), KEY_FILE_NAME); !removed) {
        return failed(EXIT_SERVICE_MANAGER, removed.error() + "; the key file remains");
    }
    remove_key_directory_if_empty(deps);
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"try-restart", kService}}) {
        if (auto done = systemctl(deps, step, "; the key is removed"); !done) return std::unexpected(done.error());
    }
    return UnitsRemoved::removed;
}

}  // namespace

std::string key_directory(const std::string& root) { return root + std::string(KEY_DIRECTORY); }
std::string unit_directory(const std::string& root) { return root + std::string(UNIT_DIRECTORY); }

std::expected<void, Failure> install_units(const InstallRequest& request, const UnitInstallDeps& deps) {
    if (auto running = systemd_running(deps, "install"); !running) return running;
    auto executable = deps.executable_path();
    if (!executable) return failed(EXIT_FAILED, executable.error());
    if (auto problem = deps.placement_problem(*executable)) return failed(EXIT_PLACEMENT, placement_refusal(*problem));
    if (packaged(deps)) return install_for_package(request, deps);
    const bool earlier = units_present(deps);
    if (request.key == InstallRequest::Key::keep && !read_key_file(key_path(deps))) {
        return failed(EXIT_USAGE, std::string(NO_STORED_KEY));
    }

    const std::string& left = earlier ? kLeftAsItWas : kNotInstalled;
    const bool with_key = request.key != InstallRequest::Key::none;
    if (request.key == InstallRequest::Key::given) {
        if (auto stored = store_key(deps, request.text, left); !stored) return stored;
    }
    const std::string& units_left = earlier && request.key == InstallRequest::Key::given ? kKeyStoredOnly : left;
    if (auto written = write_units(deps, *executable, with_key, units_left); !written) {
        if (!earlier) (void)remove_units(deps, "");  // a socket unit alone is no installation
        return written;
    }
    if (!with_key) {
        if (auto removed = remove_file_durably(key_directory(deps.root), KEY_FILE_NAME); !removed) {
            return failed(EXIT_FAILED, removed.error() + kInstalledNotRunning);
        }
    }
    for (const std::vector<std::string>& step :
         {std::vector<std::string>{"daemon-reload"}, std::vector<std::string>{"--quiet", "enable", "--now", kSocket}}) {
        if (auto done = systemctl(deps, step, kInstalledNotRunning); !done) return done;
    }
    // Restarted, so that a service of an earlier installation takes the new program and key.
    return systemctl(deps, {"restart", kService}, kInstalledNotRunning, EXIT_NOT_RUNNING);
}

std::expected<UnitsRemoved, Failure> uninstall_units(const UnitInstallDeps& deps) {
    if (auto running = systemd_running(deps, "uninstall"); !running) return std::unexpected(running.error());
    if (packaged(deps)) return uninstall_for_package(deps);
    const bool units = units_present(deps);
    if (!units && !exists(key_path(deps))) return UnitsRemoved::not_installed;
    if (units) {
        if (auto stopped = stop_and_disable(deps, "; nothing was removed"); !stopped) {
            return std::unexpected(stopped.error());
        }
        const std::string left = "; " + kService + " is stopped and disabled, its files may remain";
        if (auto removed = remove_units(deps, left); !removed) return failed(EXIT_SERVICE_MANAGER, removed.error());
    }
    if (auto removed = remove_file_durably(key_directory(deps.root), KEY_FILE_NAME); !removed) {
        return failed(EXIT_SERVICE_MANAGER, removed.error() + "; the units are removed, the key file remains");
    }
    remove_key_directory_if_empty(deps);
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
    std::string text(kMaxStoredKeyBytes, '\0');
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
