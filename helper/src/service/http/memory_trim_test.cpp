#include "service/http/memory_trim.h"

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "service/http/connection_slot.h"

namespace orvik {
namespace {

#if defined(__GLIBC__) && defined(__linux__)
std::size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * 4096;
}

// Freed blocks below one that stays are not at the top of the heap, so that only the
// explicit trim can hand their pages back: as after many connections close while a few
// stay open.
TEST(MemoryTrim, FreedPagesBelowALiveBlockGoBackToTheSystem) {
    constexpr std::size_t kBlocks = 16 * 1024, kSize = 2048;  // 32 MiB
    std::size_t before = 0, after = 0;
    // A thread of its own: its own arena, untouched by the rest of the test program.
    std::thread([&] {
        std::vector<char*> blocks;
        blocks.reserve(kBlocks);
        for (std::size_t i = 0; i < kBlocks; ++i) {
            char* p = static_cast<char*>(std::malloc(kSize));
            volatile char* touch = p;  // the pages become resident; the writes must stay
            for (std::size_t j = 0; j < kSize; j += 512) touch[j] = 1;
            blocks.push_back(p);
        }
        volatile char* keeper = static_cast<char*>(std::malloc(kSize));  // above them all
        keeper[0] = 1;
        for (char* p : blocks) std::free(p);
        before = resident_bytes();
        return_free_memory();
        after = resident_bytes();
        std::free(const_cast<char*>(keeper));
    }).join();
    EXPECT_GT(before, after + 16 * 1024 * 1024) << "before " << before << ", after " << after;
}
#endif

// The trim is asked for at each halving from a peak of many connections, and the
// halving goes on below that peak until few are left; small peaks never ask.
TEST(TrimAfterCloses, AsksForATrimAtEachHalvingAfterManyConnections) {
    ConnectionRegistry registry(100000);
    TrimAfterCloses trim;
    boost::asio::io_context io;
    std::vector<std::shared_ptr<ConnectionSlot>> slots;
    auto open = [&](std::size_t n) {
        for (std::size_t i = 0; i < n; ++i) {
            slots.push_back(std::make_shared<ConnectionSlot>(io.get_executor()));
            ASSERT_TRUE(registry.admit(slots.back()));
        }
    };
    auto close_all = [&] {
        std::vector<std::size_t> trims;  // open connections left at each trim
        while (!slots.empty()) {
            if (trim.closed(registry.remove(*slots.back()))) trims.push_back(registry.size());
            slots.pop_back();
        }
        return trims;
    };

    open(TrimAfterCloses::kManyConnections - 1);
    EXPECT_TRUE(close_all().empty());

    open(2000);
    EXPECT_EQ(close_all(), (std::vector<std::size_t>{1000, 500, 250, 125, 62, 31}));

    // A few connections coming and going afterwards ask for nothing.
    for (int round = 0; round < 10; ++round) {
        open(3);
        EXPECT_TRUE(close_all().empty());
    }
}

}  // namespace
}  // namespace orvik
