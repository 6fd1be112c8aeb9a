#pragma once
// The texts that core process control answers and logs, built in one place so that
// the service and the API simulator (tools/hub_server) say exactly the same. The error
// renderings they embed are made by the caller: on Windows io_error_text (and, for
// priority control, windows_error_text), on Linux errno_text. Platform-neutral and
// header-only.
#include <cstdint>
#include <string>
#include <string_view>

#include "support/os_error_text.h"

namespace orvik::texts {

// An I/O error text from a system message and its code: "<message> (os error <code>)".
inline std::string io_error(std::string_view system_message, std::uint32_t code) {
    return os_error_text(system_message, code);
}

// The integrity check's four failures.
inline std::string open_failed(std::string_view io_error_text) {
    return "Failed to open file: " + std::string(io_error_text);
}
inline std::string lock_failed(std::string_view io_error_text) {
    return "Failed to lock file: " + std::string(io_error_text);
}
inline std::string hash_failed(std::string_view io_error_text) {
    return "Failed to calculate SHA256: " + std::string(io_error_text);
}
inline std::string digest_mismatch(std::string_view computed, std::string_view expected) {
    return "The SHA256 hash of the program requesting execution is: " + std::string(computed) +
           ". The helper program only allows execution of applications with the SHA256 hash: " + std::string(expected) +
           ".";
}

// The core (the request's path) or a folder above it can be changed by someone other
// than an administrator (on Linux: than root, now or after a reboot); `reason` names
// the object and why.
inline constexpr std::string_view kCoreRuleWindows =
    "the core and every folder above it must be changeable only by administrators";
inline constexpr std::string_view kCoreRuleLinux =
    "the core and every folder above it must be changeable only by root, now and after a reboot";
inline std::string core_unprotected(std::string_view path, std::string_view reason,
                                    std::string_view rule = kCoreRuleWindows) {
    return "Refused to run " + std::string(path) + ": " + std::string(reason) + "; " + std::string(rule);
}

// The launch: the started process is not confirmed to be the verified file (the
// request's path); for an identity that could not be read, ": " and its I/O error text.
inline std::string launch_unconfirmed(std::string_view path, std::string_view io_error_text = {}) {
    std::string text = "Failed to confirm that the started core is the verified file: " + std::string(path);
    if (!io_error_text.empty()) text += ": " + std::string(io_error_text);
    return text;
}

// Priority control: the answers, then the log lines.
inline std::string snapshot_failed(std::string_view error_text) {
    return "Failed to create snapshot: " + std::string(error_text);
}
inline std::string process_not_found(std::string_view process_name) {
    return "Process " + std::string(process_name) + " not found";
}
inline std::string open_process_failed(std::uint32_t pid, std::string_view error_text) {
    return "Failed to open process " + std::to_string(pid) + ": " + std::string(error_text);
}
inline std::string set_priority_failed(std::string_view process_name, std::string_view error_text) {
    return "Failed to set priority for " + std::string(process_name) + ": " + std::string(error_text);
}
inline std::string priority_set(std::string_view process_name, std::uint32_t pid, bool enable) {
    return "Set priority for " + std::string(process_name) + " (PID: " + std::to_string(pid) + ") to " +
           (enable ? "above normal" : "normal");
}

}  // namespace orvik::texts
