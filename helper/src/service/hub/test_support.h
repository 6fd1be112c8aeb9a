#pragma once
// Shared by the hub's tests: a recording stand-in for the core operations, a fixed
// key and clock, and signing.
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "service/hub/auth.h"
#include "service/hub/operation_table.h"

namespace orvik::testing {

// Holds bytes that are not printable text, but no zero byte, where construction from the literal
// would stop.
inline const std::string kKey = "test-key\x01\xff";

struct StartCall {
    std::string path, arg;
    std::optional<std::string> home_dir;
};

// Records the calls; answers are set per test.
struct RecordingCore {
    std::mutex mutex;
    std::vector<StartCall> starts;
    std::vector<std::pair<std::string, bool>> priorities;
    int stops = 0;
    std::string start_answer;
    std::string priority_answer;
    std::string log_text = "A\nB";
    bool throw_in_jobs = false;
    // Left empty, starts do not wait; a shared future lets several starts wait on one gate.
    std::optional<std::shared_future<void>> start_gate;  // a start waits for it

    CoreOperations operations() {
        CoreOperations ops;
        ops.start_core = [this](std::string path, std::string arg, std::optional<std::string> home) {
            std::optional<std::shared_future<void>> gate;
            {
                std::lock_guard lock(mutex);
                starts.push_back({std::move(path), std::move(arg), std::move(home)});
                // Thrown after the call is recorded, so a test can still see its arguments.
                if (throw_in_jobs) throw std::runtime_error("boom");
                // Copied under the lock but waited on outside it, so a held start does not block
                // the other operations.
                gate = start_gate;
            }
            if (gate) gate->wait();
            std::lock_guard lock(mutex);
            return start_answer;
        };
        ops.stop_core = [this] {
            std::lock_guard lock(mutex);
            ++stops;
            return std::string();
        };
        ops.log_snapshot = [this](LogCopy&) {
            std::lock_guard lock(mutex);
            return std::make_shared<const std::string>(log_text);
        };
        ops.set_process_priority = [this](std::string name, bool enable) {
            std::lock_guard lock(mutex);
            priorities.emplace_back(std::move(name), enable);
            // Not a std::exception, so run_job_here would report such a job as failed without a
            // reason, whereas "boom" above would be included.
            if (throw_in_jobs) throw 42;
            return priority_answer;
        };
        return ops;
    }
};

// A configured key and the real clock.
struct TestAuth {
    AuthKeySlot key;
    LogRing log;
    TestAuth() { key.key = kKey; }
    AuthContext context() {
        return AuthContext{key, log, [] { return std::chrono::system_clock::now(); }};
    }
};

inline std::uint64_t now_seconds() {
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
}

// The signature covers the timestamp too, so the request must carry the same `ts`.
inline std::string sign(std::uint64_t ts, std::string_view body) { return request_signature(kKey, ts, body); }

}  // namespace orvik::testing
