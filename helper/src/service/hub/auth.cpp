#include "service/hub/auth.h"

#include <algorithm>
#include <array>
#include <charconv>

#include "support/constant_time.h"
#include "support/environment.h"
#include "support/hex.h"
#include "support/hmac_sha256.h"
#include "support/utf8.h"

namespace orvik {

AuthKeySlot AUTH_KEY;

namespace {

constexpr std::uint64_t kWindowSeconds = 5;

// The MAC of "<timestamp>:<body>", the body's invalid UTF-8 replaced as the client's
// text would have it. Without a body (stop, logs) nothing is allocated.
Sha256Digest request_mac(const HmacSha256Key& key, std::uint64_t timestamp, std::string_view body) {
    std::array<char, 24> prefix;
    char* end = std::to_chars(prefix.data(), prefix.data() + prefix.size() - 1, timestamp).ptr;
    *end++ = ':';
    const std::string_view head(prefix.data(), static_cast<std::size_t>(end - prefix.data()));
    if (body.empty()) return key.sign(head);
    std::string message;
    if (is_valid_utf8(body)) {  // the usual body: one copy, not two
        message.reserve(head.size() + body.size());
        message.append(head).append(body);
    } else {
        message.append(head).append(utf8_lossy(body));
    }
    return key.sign(message);
}

// Each byte's value as a lower-case hex digit, or 0x10: upper case too, the signature
// is lower-case hex. A table, so that decoding takes no branch per character.
constexpr std::array<std::uint8_t, 256> kNibbles = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(0x10);
    for (int c = '0'; c <= '9'; ++c) table[c] = static_cast<std::uint8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) table[c] = static_cast<std::uint8_t>(c - 'a' + 10);
    return table;
}();

unsigned nibble(char c) { return kNibbles[static_cast<unsigned char>(c)]; }

// The MAC that a signature header spells in 64 lower-case hexadecimal characters, or
// nothing. Reads every character, wherever a fault is.
std::optional<Sha256Digest> decode_signature(std::string_view text) {
    Sha256Digest mac{};
    if (text.size() != 2 * mac.size()) return std::nullopt;
    unsigned faults = 0;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const unsigned high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        faults |= high | low;
        mac[i] = static_cast<std::uint8_t>((high << 4) | (low & 0xF));
    }
    if (faults & 0x10) return std::nullopt;
    return mac;
}

std::string_view bytes_of(const Sha256Digest& digest) {
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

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
std::optional<AuthKey> key_if_plausible(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                                        std::optional<std::string_view> signature) {
    std::optional<AuthKey> key;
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
        ctx.log.push("Request timestamp out of window: " + std::to_string(*timestamp) + " vs " + std::to_string(now));
        refuse(ctx.log);
        return std::nullopt;
    }
    return key;
}

}  // namespace

AuthKey::AuthKey(std::string_view bytes) : block_(hmac_key_block(bytes)), length_(bytes.size()), signer_(bytes) {}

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
    return to_hex(request_mac(HmacSha256Key(key), timestamp, body));
}

std::chrono::steady_clock::duration time_to_refusal(const AuthContext& ctx, std::uint64_t timestamp) {
    using namespace std::chrono;
    const auto wall_now = ctx.clock();
    // Only time stamps near the clock pass the window check; one far ahead waits no
    // longer than one an hour ahead, and the arithmetic stays within range.
    const auto now_s = static_cast<std::uint64_t>(std::max<std::int64_t>(whole_seconds_since_epoch(wall_now), 0));
    const std::uint64_t last = std::min(timestamp, now_s + 3600);
    const auto refused_from = system_clock::time_point(seconds(static_cast<std::int64_t>(last + kWindowSeconds + 1)));
    if (refused_from <= wall_now) return steady_clock::duration::zero();
    return duration_cast<steady_clock::duration>(refused_from - wall_now);
}

Verdict precheck_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                         std::optional<std::string_view> signature) {
    return key_if_plausible(ctx, timestamp, signature) ? Verdict::accepted : Verdict::refused;
}

Verdict verify_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                       std::optional<std::string_view> signature, std::string_view body) {
    const std::optional<AuthKey> key = key_if_plausible(ctx, timestamp, signature);
    if (!key) return Verdict::refused;
    const std::optional<Sha256Digest> sent = decode_signature(*signature);
    const Sha256Digest expected = request_mac(key->signer(), *timestamp, body);
    if (!sent || !constant_time_equal(bytes_of(*sent), bytes_of(expected))) return refuse(ctx.log);
    return Verdict::accepted;
}

}  // namespace orvik
