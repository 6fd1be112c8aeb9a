// Several writers and readers on one ring; run under ThreadSanitizer in its own tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/output_log.h"

namespace orvik {
namespace {

TEST(LogRingConcurrency, WritersAndReadersSeeConsistentSnapshots) {
    constexpr int kWriters = 4;
    constexpr int kLinesEach = 5000;
    LogRing log;
    std::atomic<bool> done{false};
    std::atomic<int> bad_snapshots{0};

    auto reader = [&] {
        while (!done.load()) {
            const std::string snap = log.snapshot();
            if (snap.empty()) continue;
            // Every writer's lines appear in the order it pushed them, and at most 100 lines.
            std::vector<int> last(kWriters, -1);
            std::istringstream in(snap);
            std::string line;
            int count = 0;
            while (std::getline(in, line)) {
                ++count;
                const int w = line[0] - '0';
                const int n = std::stoi(line.substr(2));
                if (w < 0 || w >= kWriters || n <= last[w]) ++bad_snapshots;
                last[w] = n;
            }
            if (count > static_cast<int>(LogRing::kCapacity)) ++bad_snapshots;
        }
    };

    std::vector<std::thread> threads;
    for (int r = 0; r < 2; ++r) threads.emplace_back(reader);
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < kLinesEach; ++i) log.push(std::to_string(w) + ":" + std::to_string(i));
        });
    }
    for (auto& t : writers) t.join();
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad_snapshots.load(), 0);
    const std::string final_snapshot = log.snapshot();
    EXPECT_EQ(std::count(final_snapshot.begin(), final_snapshot.end(), '\n'), 99);
}

}  // namespace
}  // namespace orvik
