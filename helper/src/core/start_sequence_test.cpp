#include "core/start_sequence.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace orvik {
namespace {

std::atomic<int> FORWARDED{0};

// Sets its flag while it lives: the verified file, held or released.
class HeldFile {
public:
    explicit HeldFile(bool& held) : held_(&held) { held = true; }
    HeldFile(HeldFile&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}
    HeldFile& operator=(HeldFile&&) = delete;
    ~HeldFile() {
        if (held_ != nullptr) *held_ = false;
    }

private:
    bool* held_;
};

// Steps that record each call, with whether the slot was locked and the file held then.
struct RecordingSteps {
    using Verified = HeldFile;
    using Launched = int;
    using ReadEnd = int;
    static void forward(int read_end) { FORWARDED = read_end; }

    std::string verify_failure;  // empty: the step succeeds
    std::string launch_failure;
    std::vector<std::string> calls;
    std::mutex mutex;
    bool file_held = false;

    // Asked from another thread: try_lock by the owner is undefined.
    std::string state() {
        const bool locked = std::async(std::launch::async, [this] {
                                if (!mutex.try_lock()) return true;
                                mutex.unlock();
                                return false;
                            }).get();
        return std::string(locked ? " locked" : "") + (file_held ? " held" : "");
    }

    StepResult<HeldFile> verify(std::string path) {
        calls.push_back("verify " + path + state());
        if (!verify_failure.empty()) return std::unexpected(verify_failure);
        return HeldFile(file_held);
    }
    std::mutex& slot_mutex() { return mutex; }
    void stop_tracked() { calls.push_back("stop" + state()); }
    StepResult<int> launch(HeldFile, std::string_view arg, const std::optional<std::string>& home_dir) {
        calls.push_back("launch " + std::string(arg) + " " + home_dir.value_or("-") + state());
        if (!launch_failure.empty()) return std::unexpected(launch_failure);
        return 7;
    }
    int track(int core) {
        calls.push_back("track " + std::to_string(core) + state());
        return core + 1;
    }
};

bool last_log_line_is(const std::string& text) {
    const std::string log = log_snapshot();
    return log.size() >= text.size() && log.ends_with(text) &&
           (log.size() == text.size() || log[log.size() - text.size() - 1] == '\n');
}

TEST(StartSequence, EachFailureStopsTheSequenceWhereItHappensAndIsLogged) {
    struct Case {
        const char* name;
        std::string arg;
        std::optional<std::string> home_dir;
        std::string verify_failure, launch_failure;
        std::string answer;
        std::vector<std::string> calls;
    };
    const std::vector<Case> cases = {
        {"a NUL in arg", std::string("a\0b", 3), std::nullopt, "", "", "Invalid arg: it contains a NUL character", {}},
        {"a NUL in home_dir", "a", std::string("h\0", 2), "", "", "Invalid home_dir: it contains a NUL character", {}},
        {"verify fails", "a", "h", "not the pinned core", "", "not the pinned core", {"verify core"}},
        {"launch fails",
         "a",
         std::nullopt,
         "",
         "no process",
         "no process",
         {"verify core", "stop locked held", "launch a - locked held"}},
    };
    for (const Case& c : cases) {
        RecordingSteps steps;
        steps.verify_failure = c.verify_failure;
        steps.launch_failure = c.launch_failure;
        EXPECT_EQ(start_core_in_order(steps, "core", c.arg, c.home_dir), c.answer) << c.name;
        EXPECT_EQ(steps.calls, c.calls) << c.name;
        EXPECT_TRUE(last_log_line_is(c.answer)) << c.name << ": " << log_snapshot();
        EXPECT_FALSE(steps.file_held) << c.name;
    }
}

TEST(StartSequence, AStartVerifiesThenStopsLaunchesAndTracksUnderTheLockThenForwards) {
    FORWARDED = 0;
    push_log("before");
    RecordingSteps steps;
    EXPECT_EQ(start_core_in_order(steps, "core", "a", "h"), "");
    // The file is verified before the lock, held through the launch, released before
    // the core is tracked.
    const std::vector<std::string> expected = {"verify core", "stop locked held", "launch a h locked held",
                                               "track 7 locked"};
    EXPECT_EQ(steps.calls, expected);
    EXPECT_TRUE(last_log_line_is("before"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (FORWARDED == 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(FORWARDED, 8) << "the forwarder gets the read end that track yields";
}

}  // namespace
}  // namespace orvik
