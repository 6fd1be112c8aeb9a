#pragma once
// Gives the heap's free pages back to the system, for after many connections have
// closed: glibc's allocator otherwise keeps all but the top of each arena. Elsewhere
// it does nothing: the Windows heap decommits large free ranges by itself.
namespace orvik {

void return_free_memory();

}  // namespace orvik
