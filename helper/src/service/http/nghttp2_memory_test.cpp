#include "service/http/nghttp2_memory.h"

#include <gtest/gtest.h>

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
    auto* grown = static_cast<char*>(m.realloc(zeroed, 5000, m.mem_user_data));
    EXPECT_EQ(std::string(grown, 3), "abc");
    grown = static_cast<char*>(m.realloc(grown, 90000, m.mem_user_data));
    EXPECT_EQ(std::string(grown, 3), "abc");
    m.free(grown, m.mem_user_data);
    m.free(nullptr, m.mem_user_data);
    EXPECT_EQ(m.calloc(static_cast<std::size_t>(-1) / 2, 4, m.mem_user_data), nullptr);
}

}  // namespace
}  // namespace orvik
