#pragma once
// Request authentication: the key handed over at installation, and the check of a
// request's time stamp and HMAC-SHA-256 signature.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/output_log.h"
#include "support/hmac_sha256.h"

namespace orvik {

// A key as HMAC-SHA-256 uses it: its 64-byte block (the key zero-padded, a longer one
// replaced by its digest first), which signs exactly as the key itself does, and that
// block made ready for signing. Plain arrays, so that each request copies it without
// allocating.
class AuthKey {
public:
    AuthKey(std::string_view bytes);
    AuthKey& operator=(std::string_view bytes) { return *this = AuthKey(bytes); }
    const HmacSha256Key& signer() const { return signer_; }
    friend bool operator==(const AuthKey& a, const AuthKey& b) {
        return a.block_ == b.block_ && a.length_ == b.length_;
    }
    friend bool operator==(const AuthKey& key, std::string_view bytes) { return key == AuthKey(bytes); }

private:
    std::array<std::uint8_t, 64> block_{};
    std::size_t length_ = 0;  // of the key itself: keys that differ by trailing zero bytes stay apart
    HmacSha256Key signer_;
};

struct AuthKeySlot {
    mutable std::mutex mutex;
    std::optional<AuthKey> key;  // nothing when no key is configured
};

// The process-wide key, filled once by load_auth_key.
extern AuthKeySlot AUTH_KEY;

enum class Verdict { accepted, refused };

using WallClock = std::function<std::chrono::system_clock::time_point()>;

struct AuthContext {
    AuthKeySlot& key;
    LogRing& log;
    WallClock clock;
};

// The production context: AUTH_KEY, LOG_BUFFER and the system's UTC wall clock.
AuthContext default_auth_context();

// Decodes "HELPER_AUTH_KEY" into AUTH_KEY, then removes the variable from the process
// environment. Unset, non-Unicode, odd-length or non-hexadecimal text configures
// nothing and logs nothing.
void load_auth_key();
// The same with the variable's text given, for tests.
void load_auth_key_from(const std::optional<std::string>& text, AuthKeySlot& slot, LogRing& log);

// How long from now until the window check begins to refuse `timestamp` (once the
// clock's whole seconds are more than 5 past it; zero when it does already): a signed
// body is waited for and read until then and no longer, since its request would be
// refused after it anyway.
std::chrono::steady_clock::duration time_to_refusal(const AuthContext& ctx, std::uint64_t timestamp);

// What can be checked before the body is read: a key configured, both headers
// present, the time stamp within the window. A refusal logs exactly the lines that
// verify_request would have logged; `accepted` here still leaves the signature to
// verify_request.
Verdict precheck_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                         std::optional<std::string_view> signature);

// `body` is the raw request body (empty for "stop" and "logs").
Verdict verify_request(const AuthContext& ctx, std::optional<std::uint64_t> timestamp,
                       std::optional<std::string_view> signature, std::string_view body);

// The signature a caller must send: lower-case hex HMAC-SHA-256 of "<timestamp>:<body>".
std::string request_signature(std::string_view key, std::uint64_t timestamp, std::string_view body);

}  // namespace orvik
