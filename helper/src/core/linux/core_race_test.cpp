// Starts raced by another user's processes: whatever they do to the path, the file or
// its folders, every start runs the pinned bytes or is refused, and the other program
// (the marker core, which leaves "ran.marker" beside the path it was started as) never
// runs.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/core_operations.h"
#include "core/expected_core_sha256.h"
#include "core/linux/core_process.h"
#include "core/linux/linux_test_support.h"

namespace orvik {
namespace {

using namespace std::chrono_literals;
using test::kNobody;
using test::kNogroup;

constexpr int kStarts = 200;
constexpr auto kRaceTime = 20s;
constexpr auto kAttackerLimit = 120s;

// Between two moves of the attacker: 0 to 0.6 ms, so that the starts meet every state.
void short_pause(unsigned round) {
    const timespec pause{0, static_cast<long>(round % 7) * 100000L};
    nanosleep(&pause, nullptr);
}

struct Race {
    std::string start_path;                  // what the starts name
    std::string folder;                      // every core of the race is started from below it
    std::vector<std::string> marker_places;  // where a marker core would leave its mark
    std::function<void()> attack;            // run as nobody; async-signal-safe calls only
};

struct Counts {
    int starts = 0, ran = 0, refused_open = 0, refused_place = 0, refused_hash = 0, refused_digest = 0;
};

bool any_marker(const Race& race) {
    for (const std::string& place : race.marker_places) {
        if (test::exists(place)) return true;
    }
    return false;
}

// One start: it ran the pinned bytes, or it was refused with one of the check's texts.
void start_once(const Race& race, Counts& counts) {
    ++counts.starts;
    // What start_core does by itself, in a cgroup of this test process's own.
    const StartOptions defaults{GroupChoice::automatic, Spawner::clone3, test::own_cgroup_name()};
    const std::string answer = start_core(race.start_path, "race", std::nullopt, defaults);
    if (answer.empty()) {
        ++counts.ran;
        const auto pid = tracked_core_pid();
        ASSERT_TRUE(pid);
        const std::string image = test::read_file("/proc/" + std::to_string(*pid) + "/exe");
        EXPECT_EQ(test::sha256_hex_of(image), EXPECTED_CORE_SHA256) << "start " << counts.starts;
    } else if (answer.starts_with("Failed to open file: ")) {
        ++counts.refused_open;
    } else if (answer.starts_with("Refused to run ")) {
        ++counts.refused_place;
    } else if (answer.starts_with("Failed to calculate SHA256: ")) {
        ++counts.refused_hash;
    } else {
        EXPECT_TRUE(answer.starts_with("The SHA256 hash of the program requesting execution is: ")) << answer;
        ++counts.refused_digest;
    }
    EXPECT_LE(test::processes_started_from(race.folder).size(), 1U) << "start " << counts.starts;
}

// However the test leaves, the tracked core and its cgroup go.
struct StopsCoreAtExit {
    ~StopsCoreAtExit() { stop_core(); }
};

void run_race(const Race& race, const char* name) {
    const StopsCoreAtExit stops;
    const pid_t attacker_pid = test::run_as_nobody(race.attack, kAttackerLimit);
    ASSERT_GT(attacker_pid, 0);
    test::ChildGuard attacker(attacker_pid);
    Counts counts;
    const auto deadline = std::chrono::steady_clock::now() + kRaceTime;
    while (counts.starts < kStarts && std::chrono::steady_clock::now() < deadline && !any_marker(race)) {
        start_once(race, counts);
        if (::testing::Test::HasFatalFailure()) break;
    }
    stop_core();
    attacker.end();
    std::printf("%s: starts=%d ran=%d refused=%d (open %d, place %d, hash %d, digest %d)\n", name, counts.starts,
                counts.ran, counts.refused_open + counts.refused_place + counts.refused_hash + counts.refused_digest,
                counts.refused_open, counts.refused_place, counts.refused_hash, counts.refused_digest);
    std::fflush(stdout);
    EXPECT_FALSE(any_marker(race)) << "the marker core ran";
    EXPECT_TRUE(test::processes_started_from(race.folder).empty());
    EXPECT_FALSE(tracked_core_pid());
    test::end_survivors(race.folder);
}

TEST(LinuxCoreRace, AFileRewrittenInPlaceByItsOwner) {
    const test::TempDir dir;
    const std::string folder = dir / "user", core = folder + "/core";
    test::make_dir(folder, 0755, kNobody, kNogroup);
    const std::string pinned = test::sample_core_bytes(), marker = test::marker_core_bytes();
    test::write_file(core, pinned, 0755, kNobody, kNogroup);
    const Race race{core, folder, {folder + "/ran.marker"}, [&] {
                        for (unsigned round = 0;; ++round) {
                            const std::string& bytes = round % 2 == 0 ? marker : pinned;
                            const int fd = open(core.c_str(), O_WRONLY | O_CLOEXEC);
                            if (fd >= 0) {
                                (void)!pwrite(fd, bytes.data(), bytes.size(), 0);
                                (void)!ftruncate(fd, static_cast<off_t>(bytes.size()));
                                close(fd);
                            }
                            short_pause(round);
                        }
                    }};
    run_race(race, "rewritten in place");
}

TEST(LinuxCoreRace, ALinkFlippedBetweenTwoFolders) {
    const test::TempDir dir;
    const std::string flip = dir / "flip";
    test::make_dir(flip, 0755, kNobody, kNogroup);
    test::make_dir(flip + "/A", 0755);
    test::make_dir(flip + "/B", 0755);
    test::write_file(flip + "/A/core", test::sample_core_bytes(), 0755);
    test::write_file(flip + "/B/core", test::marker_core_bytes(), 0755);
    ASSERT_EQ(symlink("A", (flip + "/current").c_str()), 0);
    const std::string link = flip + "/current", staged = flip + "/staged";
    const Race race{link + "/core", flip, {flip + "/A/ran.marker", flip + "/B/ran.marker"}, [&] {
                        for (unsigned round = 0;; ++round) {
                            unlink(staged.c_str());
                            if (symlink(round % 2 == 0 ? "B" : "A", staged.c_str()) == 0) {
                                rename(staged.c_str(), link.c_str());
                            }
                            short_pause(round);
                        }
                    }};
    run_race(race, "link flipped");
}

TEST(LinuxCoreRace, ARootOwnedCoreInAFolderTheAttackerSwaps) {
    const test::TempDir dir;
    const std::string swap = dir / "swap", pinned_dir = swap + "/core_dir", other = swap + "/other";
    test::make_dir(swap, 0755, kNobody, kNogroup);
    test::make_dir(pinned_dir, 0755);
    test::make_dir(other, 0755, kNobody, kNogroup);
    test::write_file(pinned_dir + "/core", test::sample_core_bytes(), 0755);
    test::write_file(other + "/core", test::marker_core_bytes(), 0755, kNobody, kNogroup);
    const Race race{pinned_dir + "/core", swap, {pinned_dir + "/ran.marker", other + "/ran.marker"}, [&] {
                        for (unsigned round = 0;; ++round) {
                            renameat2(AT_FDCWD, pinned_dir.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
                            short_pause(round);
                        }
                    }};
    run_race(race, "folder swapped");
}

}  // namespace
}  // namespace orvik
