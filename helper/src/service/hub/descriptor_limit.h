#pragma once
// The process's descriptor limit, and the connection cap that stays below it. On
// Linux the soft RLIMIT_NOFILE is often 1,024 while the hard one is far higher: raised
// at start, it lets the cap, not accept failing with EMFILE, decide which connection
// goes. Windows has no such per-process limit: there both are no-ops.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace orvik {

// Descriptors kept for what is not a connection: standard streams, the listener, the
// error log, the core's launch (its file, a sealed copy, the stderr pipe, its pidfd
// and cgroup), the priority scan of /proc, the blocking pool's jobs, with room to
// spare; each io_context adds its own (epoll, its eventfd, its timerfd).
inline constexpr std::size_t kDescriptorReserve = 64;
inline constexpr std::size_t kDescriptorsPerIoContext = 3;

// Raises the soft RLIMIT_NOFILE to the hard one. The soft limit now in force, or
// nullopt where there is no such limit (Windows, or an unlimited one); an error text
// when it could not be read.
std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit();

// The soft limit in force, as above, without changing it.
std::optional<std::uint64_t> descriptor_limit();

// The reserve for a runtime of `io_contexts` event loops.
std::size_t descriptor_reserve(std::size_t io_contexts);

// min(configured, limit - reserve), at least 1 (a server that can take no connection
// serves nobody); the configured cap when there is no limit.
std::size_t connection_cap(std::size_t configured, std::optional<std::uint64_t> limit, std::size_t reserve);

}  // namespace orvik
