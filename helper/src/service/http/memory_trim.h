#pragma once
// Keeping the server's resident memory near what it uses, where the allocator needs to
// be told (glibc). Elsewhere both do nothing: the Windows heap decommits large free
// ranges by itself.
namespace orvik {

// Gives the heap's free pages back to the system, for after many connections have
// closed: glibc's allocator otherwise keeps all but the top of each arena.
void return_free_memory();

// Blocks of 256 KiB and more (request bodies) are mapped on their own and unmapped when
// freed. Left alone, glibc raises that threshold after the first such free and serves
// later bodies from arenas that keep the memory.
void map_large_blocks_apart();

}  // namespace orvik
