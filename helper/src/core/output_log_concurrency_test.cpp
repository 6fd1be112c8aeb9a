// Several writers and readers on one ring; run under ThreadSanitizer in its own tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/output_log.h"

namespace orvik {
namespace {

// `writers` threads at once, each pushing "W:N" for N from 0 to `lines` - 1; returns
// when all are done.
void push_from_writers(LogRing& log, int writers, int lines) {
    std::vector<std::thread> threads;
    for (int w = 0; w < writers; ++w) {
        threads.emplace_back([&log, w, lines] {
            for (int i = 0; i < lines; ++i) log.push(std::to_string(w) + ":" + std::to_string(i));
        });
    }
    for (auto& t : threads) t.join();
}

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
    push_from_writers(log, kWriters, kLinesEach);
    done = true;
    for (auto& t : threads) t.join();

    EXPECT_EQ(bad_snapshots.load(), 0);
    const std::string final_snapshot = log.snapshot();
    EXPECT_EQ(std::count(final_snapshot.begin(), final_snapshot.end(), '\n'), 99);
}

// Readers through their own copies: never a torn or stale-forever text, and once the
// writers are done each copy catches up with the last push.
TEST(LogRingConcurrency, ReadersCopiesFollowThePushes) {
    constexpr int kWriters = 3;
    constexpr int kLinesEach = 3000;
    LogRing log;
    std::atomic<bool> done{false};
    std::atomic<int> bad_snapshots{0};
    std::vector<std::string> last_seen(2);

    auto reader = [&](std::string& seen) {
        LogCopy copy;
        std::size_t previous_lines = 0;
        while (!done.load()) {
            const auto text = log.shared_snapshot(copy);
            const std::size_t lines = text->empty() ? 0 : std::count(text->begin(), text->end(), '\n') + 1;
            // The ring only fills up: a later read never holds fewer lines.
            if (lines < previous_lines || lines > LogRing::kCapacity) ++bad_snapshots;
            previous_lines = lines;
        }
        seen = *log.shared_snapshot(copy);
    };

    std::vector<std::thread> readers;
    for (auto& seen : last_seen) readers.emplace_back(reader, std::ref(seen));
    push_from_writers(log, kWriters, kLinesEach);
    done = true;
    for (auto& t : readers) t.join();

    EXPECT_EQ(bad_snapshots.load(), 0);
    for (const auto& seen : last_seen) EXPECT_EQ(seen, log.snapshot());
}

}  // namespace
}  // namespace orvik
