#include "service/hub/auth.h"

#include "support/constant_time.h"
#include "support/environment.h"
#include "support/hex.h"
#include "support/hmac_sha256.h"
#include "support/utf8.h"

namespace orvik {

AuthKeySlot AUTH_KEY;

namespace {

constexpr std::uint64_t kWindowSeconds = 5;

std::int64_t whole_seconds_since_epoch(std::chrono::system_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

bool within_window(std::uint64_t timestamp, std::int64_t now) {
    if (now < 0) {
        // distance = timestamp + |now|, computed without overflow
        const std::uint64_t behind = static_cast<std::uint64_t>(-(now + 1)) + 1;
        return behind <= kWindowSeconds && timestamp <= kWindowSeconds - behind;
    }
    const std::uint64_t n = static_cast<std::uint64_t>(now);
    return (timestamp >= n ? timestamp - n : n - timestamp) <= kWindowSeconds;
}

Verdict refuse(LogRing& log) {
    log.push("Authentication failed");
    return Verdict::refused;
}

// Refuses, with the log lines of the refusal, on the checks that need no body.
std::optional<std::string> key_if_plausible(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                                            std::optional<std::string_view> signature) {
    std::optional<std::string> key;
    {
        std::lock_guard lock(ctx.key.mutex);
        key = ctx.key.key;
    }
    if (!key || !timestamp || !signature) {
        refuse(ctx.log);
        return std::nullopt;
    }
    const std::int64_t now = whole_seconds_since_epoch(ctx.clock());
    if (!within_window(*timestamp, now)) {
        ctx.log.push("Request timestamp out of window: " + std::to_string(*timestamp) + " vs " +
                     std::to_string(now));
        refuse(ctx.log);
        return std::nullopt;
    }
    return key;
}

}  // namespace

AuthContext default_auth_context() {
    return AuthContext{AUTH_KEY, LOG_BUFFER, [] { return std::chrono::system_clock::now(); }};
}

void load_auth_key_from(const std::optional<std::string>& text, AuthKeySlot& slot, LogRing& log) {
    if (!text) return;
    auto key = from_hex(*text);
    if (!key) return;
    std::lock_guard lock(slot.mutex);
    slot.key = std::move(*key);
    log.push("Auth key initialized");
}

void load_auth_key() {
    load_auth_key_from(read_environment_utf8("HELPER_AUTH_KEY"), AUTH_KEY, LOG_BUFFER);
    // Read once: gone from the environment, no process started later can inherit it.
    remove_environment("HELPER_AUTH_KEY");
}

std::string request_signature(std::string_view key, std::uint64_t timestamp, std::string_view body) {
    std::string message = std::to_string(timestamp);
    message.push_back(':');
    message.append(utf8_lossy(body));
    return to_hex(hmac_sha256(key, message));
}

Verdict precheck_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                         std::optional<std::string_view> signature) {
    return key_if_plausible(ctx, timestamp, signature) ? Verdict::accepted : Verdict::refused;
}

Verdict verify_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                       std::optional<std::string_view> signature, std::string_view body) {
    const std::optional<std::string> key = key_if_plausible(ctx, timestamp, signature);
    if (!key) return Verdict::refused;
    const std::string expected = request_signature(*key, *timestamp, body);
    if (!constant_time_equal(*signature, expected)) return refuse(ctx.log);
    return Verdict::accepted;
}

Verdict verify_request(std::optional<std::uint64_t> timestamp, std::optional<std::string_view> signature,
                       std::string_view body) {
    return verify_request(default_auth_context(), timestamp, signature, body);
}

}  // namespace orvik
