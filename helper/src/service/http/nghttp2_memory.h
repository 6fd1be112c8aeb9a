#pragma once
// Memory for one nghttp2 session. Its small blocks are recycled: each request makes and
// frees the same few objects (stream, frame items, header buffers), which come from a
// short list of freed blocks per size instead of the heap; the lists live in the freed
// blocks themselves, so that an idle connection pays only a few pointers for them. What
// the session takes while it is made lives as long as it: of its own size, unrounded.
// Blocks of kPageBlock or more come in whole pages from the system: of the session's
// 16 KiB frame buffer only what a frame touched becomes resident, and once the session
// has nothing to send, drop_idle gives even that back. Everything goes back with the
// connection.
#include <array>
#include <cstddef>
#include <cstdint>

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
    // Called once the session is made: the blocks in whole pages it took while being
    // made are its frame buffers, whose bytes matter only from a frame's packing until
    // nghttp2_session_mem_send has handed it out.
    void session_made();
    // Drops the frame buffers' contents (their pages stop counting as resident) and
    // gives the freed blocks kept for reuse back to the heap. Only when the last
    // nghttp2_session_mem_send returned nothing: no frame is being sent.
    void drop_idle();
    // The resident-to-be part: bytes in whole pages held now.
    std::size_t page_bytes() const;

    static constexpr std::size_t kPageBlock = 16 * 1024;

private:
    static constexpr std::size_t kClasses = 6;  // blocks of 64 B to 2 KiB
    static constexpr std::size_t kKept = 32;    // freed blocks kept per size
    static constexpr std::size_t kPageBlocks = 4;

    struct PageBlock {
        void* at = nullptr;
        std::size_t bytes = 0;  // whole pages
        bool frame_buffer = false;
    };

    void* allocate(std::size_t size, bool zeroed);
    void release(void* pointer);
    void* resize(void* pointer, std::size_t size);
    void* take_page_block(std::size_t size);
    void free_kept();
    PageBlock* page_block(void* pointer);

    nghttp2_mem table_;
    std::array<void*, kClasses> free_{};  // each freed block starts with the next one's address
    std::array<std::uint8_t, kClasses> kept_{};
    std::array<PageBlock, kPageBlocks> pages_{};
    bool made_ = false;  // session_made has been called
};

}  // namespace orvik
