#pragma once
// Memory in whole pages straight from the system, for large buffers: a page costs
// nothing resident until it is touched, and its contents can be dropped (so that it
// stops counting) while the range stays usable.
#include <cstddef>

namespace orvik {

// `bytes` rounded up to whole pages, zero-filled; null when the system has none.
void* take_pages(std::size_t bytes);
// Gives back a range from take_pages, whole.
void return_pages(void* pages, std::size_t bytes);
// The range stays the caller's, its contents are gone: the pages read as zeros (on
// Windows, as anything) when next touched. False when the system refused; then nothing
// changed.
bool drop_page_contents(void* pages, std::size_t bytes);
std::size_t page_size();

}  // namespace orvik
