#pragma once
// The start of a core in the one order that keeps it safe, written once for every
// platform: the parameters are refused before anything is opened; the file is verified
// before the tracked core is touched; the slot is locked from stopping the old core
// until the new one is recorded; the verified file is held through the launch, so that
// what runs is what was checked; the core's standard error is forwarded only once the
// core is tracked. Each platform supplies its steps (core/windows, core/linux).
// Header-only.
#include <concepts>
#include <expected>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "core/output_log.h"
#include "core/start_parameters.h"

namespace orvik {

// A step's value, or the failure text the start answers.
template <class T>
using StepResult = std::expected<T, std::string>;

// A platform's part of a start.
template <class Steps>
concept CoreStartSteps = requires(Steps& steps, std::string path, typename Steps::Verified verified,
                                  typename Steps::Launched launched, std::string_view arg,
                                  const std::optional<std::string>& home) {
    // The integrity check; the value holds the file (and whatever it needs) until the
    // launch has finished.
    { steps.verify(std::move(path)) } -> std::same_as<StepResult<typename Steps::Verified>>;
    // The slot's lock, held from stop_tracked until track has recorded the new core.
    { steps.slot_mutex() } -> std::same_as<std::mutex&>;
    steps.stop_tracked();
    // Consumes the verified file: it is released once the core runs, or failed to.
    { steps.launch(std::move(verified), arg, home) } -> std::same_as<StepResult<typename Steps::Launched>>;
    // Records the core in the slot and yields the read end of its standard error.
    { steps.track(std::move(launched)) } -> std::same_as<typename Steps::ReadEnd>;
    // Runs on a thread of its own until the core's standard error ends.
    { Steps::forward } -> std::convertible_to<void (*)(typename Steps::ReadEnd)>;
};

// Every failure of a start is also a log line.
inline std::string failed_start(std::string text) {
    push_log(text);
    return text;
}

// Without a thread the read end closes and the core's standard error is not kept.
template <class ReadEnd>
void start_forwarder(void (*forward)(ReadEnd), ReadEnd read_end) {
    try {
        std::thread(forward, std::move(read_end)).detach();
    } catch (const std::system_error&) {
    }
}

// The empty text, or the failure text (also pushed to LOG_BUFFER).
template <CoreStartSteps Steps>
std::string start_core_in_order(Steps& steps, std::string path, std::string arg, std::optional<std::string> home_dir) {
    if (auto refused = refused_start_parameters(arg, home_dir)) return failed_start(std::move(*refused));
    auto verified = steps.verify(std::move(path));
    if (!verified) return failed_start(std::move(verified.error()));

    std::lock_guard lock(steps.slot_mutex());
    steps.stop_tracked();
    auto launched = steps.launch(std::move(*verified), arg, home_dir);
    if (!launched) return failed_start(std::move(launched.error()));
    start_forwarder(Steps::forward, steps.track(std::move(*launched)));
    return {};
}

}  // namespace orvik
