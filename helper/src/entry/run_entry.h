#pragma once
// helper's command line on every system: the modes in their order, the key's sources,
// the result file and the exit statuses (exit_status.h), over the platform's calls.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvik {

// A failed step: its exit status (exit_status.h) and its line without "Error: " (none
// when the step printed its own).
struct Failure {
    int status;
    std::string text;
};

// What install is to do with the key.
struct InstallRequest {
    enum class Key { none, given, keep } key = Key::none;
    std::string text;  // the key, when given
};

enum class Uninstalled { removed, not_installed };

// What the modes reach on this system; the real ones live in each platform's folder.
class EntryCalls {
public:
    virtual ~EntryCalls() = default;
    // The service's name as the lines print it.
    virtual std::string service_name() = 0;
    // One write of `bytes` to standard output; false on failure.
    virtual bool write_stdout(std::string_view bytes) = 0;
    // `text` to standard error; a failure is ignored.
    virtual void write_stderr(std::string_view text) = 0;
    // Makes `path` a new file (never an existing one, never through a link), kept open
    // for write_result_file; the error says why not, without the path.
    virtual std::expected<void, std::string> create_result_file(const std::string& path) = 0;
    virtual void write_result_file(std::string_view text) = 0;
    // The whole content of a key file that only its owner (this user, or the system's
    // own) may read, opened without following a final link; or of standard input. At
    // most kMaxKeyFileBytes. The error says why not, without the path or any content.
    virtual std::expected<std::string, std::string> read_key_file(const std::string& path) = 0;
    virtual std::expected<std::string, std::string> read_key_standard_input() = 0;
    virtual std::expected<void, Failure> install(const InstallRequest& request) = 0;
    virtual std::expected<Uninstalled, Failure> uninstall() = 0;
    // The key install stored (or the service manager handed over); nothing when none.
    virtual std::optional<std::string> read_stored_auth_key() = 0;
    // Serves with `key` (without one, the environment's), until the service stops.
    virtual std::expected<void, Failure> serve(const std::optional<std::string>& key) = 0;
    // No word of the vocabulary was given.
    virtual std::expected<void, Failure> run_without_mode() = 0;
};

// Printed once for a key given on the command line.
inline constexpr std::string_view KEY_ON_COMMAND_LINE_WARNING =
    "Warning: a key on the command line can be read by other users while the command runs; give it with "
    "--auth-key-file PATH, or --auth-key-file - for standard input\n";

// Why --keep-auth-key cannot be done.
inline constexpr std::string_view NO_STORED_KEY =
    "--keep-auth-key: no key is stored, so there is none to keep; install with --auth-key-file PATH";

struct ProgramFacts {
    std::string_view version;
    std::string_view core_digest;
};

// The lines of --version: the release and the digest of the one core it starts.
std::string version_text(const ProgramFacts& facts);

// `args` without the program path, each nothing when it is not valid Unicode. Yields
// the exit status.
int run_entry(const std::vector<std::optional<std::string>>& args, const ProgramFacts& facts, EntryCalls& calls);

}  // namespace orvik
