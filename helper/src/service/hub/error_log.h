#pragma once
// The one diagnostic the service leaves on disk: a line appended to
// "orvik_helper_error.log" in the temporary directory when the service cannot start.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace orvik {

inline constexpr char ERROR_LOG_FILE_NAME[] = "orvik_helper_error.log";

// A FILETIME reading (100 ns intervals since 1601-01-01 UTC) as whole seconds since
// 1970-01-01 UTC, fraction dropped; readings before 1970 give 0.
std::uint64_t filetime_to_unix_seconds(std::uint64_t filetime);

// "[<seconds>] service error: <message>\n"
std::string format_error_log_line(std::uint64_t unix_seconds, std::string_view message);

#ifdef _WIN32
struct ErrorLogSources {
    // The temporary directory with its trailing separator; nothing when the system
    // cannot say.
    std::function<std::optional<std::wstring>()> temp_directory;
    // The system clock as a FILETIME value.
    std::function<std::uint64_t()> filetime_now;
};

// GetTempPath2W where kernel32 exports it (SYSTEM then gets its protected SystemTemp),
// else GetTempPathW; GetSystemTimePreciseAsFileTime.
ErrorLogSources system_error_log_sources();

// Appends one line; every failure is silent.
void write_service_error_log(std::string_view message);
void write_service_error_log(std::string_view message, const ErrorLogSources& sources);
#endif

}  // namespace orvik
