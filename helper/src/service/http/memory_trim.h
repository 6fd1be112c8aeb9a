#pragma once
// Keeping the server's resident memory near what it uses, where the allocator needs to
// be told (glibc). Elsewhere the calls do nothing: the Windows heap decommits large free
// ranges by itself.
#include <cstddef>
#include <mutex>

#include "service/http/server_limits.h"

namespace orvik {

// Gives the heap's free pages back to the system, for after many connections have
// closed: glibc's allocator otherwise keeps all but the top of each arena.
void return_free_memory();

// Blocks of 256 KiB and more (request bodies) are mapped on their own and unmapped when
// freed. Left alone, glibc raises that threshold after the first such free and serves
// later bodies from arenas that keep the memory.
void map_large_blocks_apart();

// When to give freed memory back, told only how many connections are left after each
// close: at each halving from a peak of many, and on at each halving below it until few
// are left. The heap of connections that closed in a mass lies between that of the ones
// still open, so that each halving frees more whole pages. Safe from any thread.
class TrimAfterCloses {
public:
    explicit TrimAfterCloses(std::size_t many = kManyConnections, std::size_t few = kFewConnections)
        : many_(many), few_(few) {}

    // True when this close is the time for return_free_memory().
    bool closed(std::size_t open);

    // Peaks below `many` are not worth a trim, unless the halving from a larger one goes
    // on; the halving stops once at most `few` are left. The service's, by default.
    static constexpr std::size_t kManyConnections = ServerLimits{}.many_connections;
    static constexpr std::size_t kFewConnections = ServerLimits{}.few_connections;

private:
    const std::size_t many_, few_;
    std::mutex mutex_;
    // The most open since the last trim: the first close after a peak leaves one fewer.
    std::size_t peak_ = 0;
    bool halving_ = false;
};

}  // namespace orvik
