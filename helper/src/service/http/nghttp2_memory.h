#pragma once
// Memory for one nghttp2 session that recycles its small blocks: each request makes and
// frees the same few objects (stream, frame items, header buffers), which come from a
// short list of freed blocks per size instead of the heap. The lists are bounded, and
// everything goes back to the heap with the connection.
#include <array>
#include <cstddef>
#include <vector>

#include <nghttp2/nghttp2.h>

namespace orvik {

class Nghttp2Memory {
public:
    Nghttp2Memory();
    Nghttp2Memory(const Nghttp2Memory&) = delete;
    Nghttp2Memory& operator=(const Nghttp2Memory&) = delete;
    ~Nghttp2Memory();

    // For nghttp2_session_server_new3; valid while this object lives.
    nghttp2_mem* table() { return &table_; }

private:
    static constexpr std::size_t kClasses = 6;  // blocks of 64 B to 2 KiB
    static constexpr std::size_t kKept = 32;    // freed blocks kept per size

    void* allocate(std::size_t size);
    void release(void* pointer);
    void* resize(void* pointer, std::size_t size);

    nghttp2_mem table_;
    std::array<std::vector<void*>, kClasses> free_;
};

}  // namespace orvik
