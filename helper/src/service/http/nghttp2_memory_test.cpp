/*
 * Drives the allocator through the same function table nghttp2 uses, first by direct calls and
 * then under a real server session. The direct calls check alignment, zeroing, and that bytes
 * survive each move between heap and whole pages. The session test checks that frames come out
 * whole after the frame buffer's contents were dropped. Where page_bytes is read at the end, zero
 * shows that the page blocks taken were given back.
 */
#include "service/http/nghttp2_memory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

namespace orvik {
namespace {

TEST(Nghttp2Memory, BlocksAreAlignedReusedAndKeepTheirBytesThroughRealloc) {
    Nghttp2Memory memory;
    nghttp2_mem& m = *memory.table();
    for (std::size_t size : {0u, 1u, 48u, 49u, 100u, 2032u, 2033u, 70000u}) {
        void* p = m.malloc(size, m.mem_user_data);
        ASSERT_NE(p, nullptr) << size;
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u) << size;
        std::memset(p, 0x5a, size);
        m.free(p, m.mem_user_data);
        EXPECT_EQ(m.malloc(size, m.mem_user_data), p) << "a freed small block is the next of its size: " << size;
        m.free(p, m.mem_user_data);
    }
    auto* zeroed = static_cast<unsigned char*>(m.calloc(10, 30, m.mem_user_data));
    EXPECT_EQ(std::string(reinterpret_cast<char*>(zeroed), 300), std::string(300, '\0'));
    std::memcpy(zeroed, "abc", 3);
    // 300 bytes grow to 5000 within the heap, then to 90000, which is past kPageBlock and so
    // copied into whole pages.
    auto* grown = static_cast<char*>(m.realloc(zeroed, 5000, m.mem_user_data));
    EXPECT_EQ(std::string(grown, 3), "abc");
    grown = static_cast<char*>(m.realloc(grown, 90000, m.mem_user_data));
    EXPECT_EQ(std::string(grown, 3), "abc");
    m.free(grown, m.mem_user_data);
    m.free(nullptr, m.mem_user_data);
    // Half the maximum times four would wrap, so calloc has to refuse it before multiplying.
    EXPECT_EQ(m.calloc(static_cast<std::size_t>(-1) / 2, 4, m.mem_user_data), nullptr);
}

// The session's frame buffer lies in whole pages, which are given back while it has
// nothing to send; frames packed afterwards are whole.
TEST(Nghttp2Memory, TheFrameBufferIsInWholePagesThatMayBeDroppedBetweenFrames) {
    Nghttp2Memory memory;
    nghttp2_session_callbacks* callbacks = nullptr;
    ASSERT_EQ(nghttp2_session_callbacks_new(&callbacks), 0);
    nghttp2_session* session = nullptr;
    ASSERT_EQ(nghttp2_session_server_new3(&session, callbacks, nullptr, nullptr, memory.table()), 0);
    // nghttp2 has copied the callbacks into the session, so they can go at once.
    nghttp2_session_callbacks_del(callbacks);
    memory.session_made();
    EXPECT_GE(memory.page_bytes(), Nghttp2Memory::kPageBlock);
    // Sends until nghttp2 returns nothing more, which is also the state drop_idle requires.
    auto frames = [&] {
        std::string out;
        const std::uint8_t* data = nullptr;
        for (ssize_t n; (n = nghttp2_session_mem_send(session, &data)) > 0;)
            out.append(reinterpret_cast<const char*>(data), static_cast<std::size_t>(n));
        return out;
    };
    const nghttp2_settings_entry entry{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, 100};
    ASSERT_EQ(nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &entry, 1), 0);
    const std::string first = frames();
    memory.drop_idle();
    ASSERT_EQ(nghttp2_submit_settings(session, NGHTTP2_FLAG_NONE, &entry, 1), 0);
    // The same settings must pack to the same bytes, though the buffer's old contents are gone.
    EXPECT_EQ(frames(), first);
    const std::uint8_t opaque[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(nghttp2_submit_ping(session, NGHTTP2_FLAG_NONE, opaque), 0);
    memory.drop_idle();  // queued, not yet packed: nothing of it is in the buffer
    // A 9-byte frame header (length 8, type 6 for PING, no flags, stream 0) and the 8 opaque
    // bytes.
    EXPECT_EQ(frames(), std::string("\0\0\x08\x06\0\0\0\0\0\x01\x02\x03\x04\x05\x06\x07\x08", 17));
    // Deleted while memory still lives, as the session frees its blocks through the table.
    nghttp2_session_del(session);
    EXPECT_EQ(memory.page_bytes(), 0u);
}

TEST(Nghttp2Memory, ALargeBlockGrowsAndShrinksKeepingItsBytes) {
    Nghttp2Memory memory;
    nghttp2_mem& m = *memory.table();
    auto* p = static_cast<char*>(m.malloc(3000, m.mem_user_data));
    std::memset(p, 'a', 3000);
    // 3000 bytes are too many for any size class, so the block starts out kLarge; only its
    // recorded 3000 bytes are copied.
    p = static_cast<char*>(m.realloc(p, 40000, m.mem_user_data));  // into whole pages
    EXPECT_EQ(std::string(p, 3000), std::string(3000, 'a'));
    EXPECT_GE(memory.page_bytes(), 40000u);
    std::memset(p, 'b', 40000);
    // With 4096-byte pages, 40000 bytes hold 40960, too few for 70000: a second page block is
    // taken and filled before the first is returned.
    p = static_cast<char*>(m.realloc(p, 70000, m.mem_user_data));
    EXPECT_EQ(std::string(p, 40000), std::string(40000, 'b'));
    EXPECT_EQ(reinterpret_cast<char*>(m.realloc(p, 100, m.mem_user_data)), p) << "a smaller size fits in place";
    // Large enough for whole pages, which arrive zeroed, so allocate returns them without clearing
    // them itself.
    auto* zeroed = static_cast<unsigned char*>(m.calloc(1, 20000, m.mem_user_data));
    EXPECT_EQ(std::count(zeroed, zeroed + 20000, 0), 20000);
    m.free(zeroed, m.mem_user_data);
    m.free(p, m.mem_user_data);
    EXPECT_EQ(memory.page_bytes(), 0u);
}

}  // namespace
}  // namespace orvik
