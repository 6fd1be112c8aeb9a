/*
 * Reads and raises the process's descriptor limit, and derives from it how many connections to
 * allow. Where no finite limit exists the readers yield nullopt, which connection_cap takes as
 * leave to use the configured number.
 */
#include "service/hub/descriptor_limit.h"

#include <algorithm>

#ifndef _WIN32
#include <sys/resource.h>

#include <cerrno>
#include <cstring>
#endif

namespace orvik {

#ifdef _WIN32

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() { return std::nullopt; }

std::optional<std::uint64_t> descriptor_limit() { return std::nullopt; }

#else

namespace {

// RLIM_INFINITY is a marker, not a quantity, so it must not reach the arithmetic of
// connection_cap.
std::optional<std::uint64_t> finite(rlim_t value) {
    if (value == RLIM_INFINITY) return std::nullopt;
    return static_cast<std::uint64_t>(value);
}

}  // namespace

std::expected<std::optional<std::uint64_t>, std::string> raise_descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return std::unexpected(std::string("cannot read the descriptor limit: ") + std::strerror(errno));
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // Refused (a hard limit above the kernel's nr_open): the old one stays, and the
        // cap follows it.
        if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
    }
    return finite(limit.rlim_cur);
}

std::optional<std::uint64_t> descriptor_limit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return std::nullopt;
    return finite(limit.rlim_cur);
}

#endif

std::size_t descriptor_reserve(std::size_t io_contexts) {
    return kDescriptorReserve + kDescriptorsPerIoContext * io_contexts;
}

std::size_t connection_cap(std::size_t configured, std::optional<std::uint64_t> limit, std::size_t reserve) {
    if (!limit) return configured;
    // Unsigned: without the test, a limit of 10 with a reserve of 70 would wrap to a huge room.
    const std::uint64_t room = *limit > reserve ? *limit - reserve : 0;
    // Two event loops reserve 64 + 2 * 3 = 70, so a limit of 1024 leaves 954. The minimum is taken
    // in 64 bits, before the narrowing cast.
    return static_cast<std::size_t>(std::max<std::uint64_t>(1, std::min<std::uint64_t>(configured, room)));
}

}  // namespace orvik
