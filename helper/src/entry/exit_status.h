#pragma once
// The exit statuses of helper's command line, the same on every system: a caller that
// elevated the command (UAC, pkexec) sees the status even when its output is lost.
namespace orvik {

inline constexpr int EXIT_DONE = 0;             // installed and running; removed
inline constexpr int EXIT_FAILED = 1;           // any other failure
inline constexpr int EXIT_USAGE = 2;            // a word, the key or the result file refused; nothing changed
inline constexpr int EXIT_NOT_ADMIN = 3;        // not an administrator / not root
inline constexpr int EXIT_PLACEMENT = 4;        // the program lies where others could change it
inline constexpr int EXIT_SERVICE_MANAGER = 5;  // a service manager step failed (uninstall: could not remove)
inline constexpr int EXIT_NOT_RUNNING = 6;      // installed, but the service did not start
inline constexpr int EXIT_NOT_INSTALLED = 7;    // uninstall: there was nothing to remove

// An argument that is not valid Unicode, or the digest line that cannot be written:
// stopped before any mode runs.
inline constexpr int EXIT_STOPPED_AT_ONCE = EXIT_USAGE;

}  // namespace orvik
