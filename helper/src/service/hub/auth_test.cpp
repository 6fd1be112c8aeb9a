/*
 * Checks request verification against a fixture that owns a key slot, a log and a settable clock,
 * so that most tests touch no process-wide state. A test installs a key from hex text through
 * load_auth_key_from, then passes verify_request a time stamp, signature and body, and compares
 * both the verdict and the exact log lines. Expected signatures are either fixed values or
 * computed by request_signature or hmac_sha256. The last test instead goes through the environment
 * variable and the process-wide key and log.
 */
#include "service/hub/auth.h"
#include "support/environment.h"

#include <gtest/gtest.h>

#include "support/hex.h"
#include "support/hmac_sha256.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace orvik {
namespace {

using namespace std::chrono;

constexpr std::uint64_t kNow = 1700000000;
const std::string kKeyHex = "00112233445566778899aabbccddeeff";
// openssl dgst -sha256 -mac HMAC -macopt hexkey:<kKeyHex> of "1700000000:"
const std::string kStopSignature = "8b820354bfbad81caf80b81c74f9eb8024c4d70e314f4ee21cb3154e16313908";

class Auth : public ::testing::Test {
protected:
    AuthKeySlot slot;
    LogRing log;
    // The extra 900 ms show that the clock is cut to whole seconds: it counts as 1700000000, so a
    // time stamp 5 seconds back still passes although 5.9 seconds have gone by.
    system_clock::time_point now = system_clock::time_point(seconds(kNow)) + milliseconds(900);
    // The clock reads `now` at each call, so a test moves time by assigning to it.
    AuthContext ctx{slot, log, [this] { return now; }};

    // Text that does not decode leaves the slot's earlier key in place; a success adds a line to
    // `log`, which is why tests of refusal lines use a fresh one.
    void configure(const std::string& hex) { load_auth_key_from(hex, slot, log); }
    Verdict check(std::optional<std::uint64_t> ts, std::optional<std::string_view> sig, std::string_view body = "") {
        return verify_request(ctx, ts, sig, body);
    }
};

TEST_F(Auth, SignedStopIsAcceptedAndLogsNothing) {
    configure(kKeyHex);
    EXPECT_EQ(log.snapshot(), "Auth key initialized");
    EXPECT_EQ(check(kNow, kStopSignature), Verdict::accepted);
    EXPECT_EQ(check(kNow, kStopSignature), Verdict::accepted) << "a replay within the window passes";
    EXPECT_EQ(log.snapshot(), "Auth key initialized");
}

TEST_F(Auth, RefusalsLogAuthenticationFailed) {
    configure(kKeyHex);
    std::string upper = kStopSignature;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Each case spoils a request that would pass. 63 or 65 characters fail the length check, a
    // character outside 0-9 and a-f sets the fault bit, and "another MAC" decodes well and fails
    // only in the comparison.
    struct Case {
        const char* what;
        std::optional<std::uint64_t> ts;
        std::optional<std::string> sig;
    } cases[] = {
        {"upper-case hex", kNow, upper},
        {"no timestamp", std::nullopt, kStopSignature},
        {"no signature", kNow, std::nullopt},
        {"truncated", kNow, kStopSignature.substr(0, 63)},
        {"longer", kNow, kStopSignature + "0"},
        {"empty", kNow, std::string()},
        {"one upper-case letter", kNow, "8B" + kStopSignature.substr(2)},
        {"a character beyond f", kNow, kStopSignature.substr(0, 63) + "g"},
        {"a non-hex character", kNow, "8b82035 " + kStopSignature.substr(8)},
        {"another MAC", kNow, "9" + kStopSignature.substr(1)},
    };
    for (const auto& c : cases) {
        LogRing fresh;
        // Same key and same clock as the fixture, since the copied function still reads the
        // fixture's `now`; only the log is new.
        AuthContext local{slot, fresh, ctx.clock};
        const auto sig = c.sig ? std::optional<std::string_view>(*c.sig) : std::nullopt;
        EXPECT_EQ(verify_request(local, c.ts, sig, ""), Verdict::refused) << c.what;
        EXPECT_EQ(fresh.snapshot(), "Authentication failed") << c.what;
    }
}

TEST_F(Auth, WindowOfFiveSecondsBothWays) {
    configure("");
    for (std::int64_t offset : {-5, 5, 0}) {
        // The negative offset converts to unsigned and the sum wraps round, so -5 gives 1699999995
        // as intended.
        const std::uint64_t ts = kNow + offset;
        EXPECT_EQ(check(ts, request_signature("", ts, "")), Verdict::accepted) << offset;
    }
    for (std::int64_t offset : {-6, 6}) {
        LogRing fresh;
        AuthContext local{slot, fresh, ctx.clock};
        const std::uint64_t ts = kNow + offset;
        EXPECT_EQ(verify_request(local, ts, request_signature("", ts, ""), ""), Verdict::refused) << offset;
        // The window line comes before the general one, and shows the clock without its 900 ms.
        EXPECT_EQ(fresh.snapshot(), "Request timestamp out of window: " + std::to_string(ts) +
                                        " vs 1700000000\n"
                                        "Authentication failed");
    }
}

TEST_F(Auth, ClockBeforeTheEpochAndHugeTimestamps) {
    configure("");
    now = system_clock::time_point(seconds(-3));
    // With the clock at -3 the distance is the time stamp plus 3: 2 gives 5 and passes, 3 gives 6
    // and is refused.
    EXPECT_EQ(check(2, request_signature("", 2, "")), Verdict::accepted);
    EXPECT_EQ(check(3, request_signature("", 3, "")), Verdict::refused);
    now = system_clock::time_point(seconds(kNow));
    LogRing fresh;
    AuthContext local{slot, fresh, ctx.clock};
    // The window is checked before the signature is decoded, so the malformed "x" plays no part,
    // and the unsigned distance does not overflow even for the largest time stamp.
    EXPECT_EQ(verify_request(local, UINT64_MAX, "x", ""), Verdict::refused);
    EXPECT_EQ(fresh.snapshot(),
              "Request timestamp out of window: 18446744073709551615 vs 1700000000\n"
              "Authentication failed");
}

TEST_F(Auth, SignatureIsOverTheCanonicalDecimalTimestamp) {
    // The route parses "+01700000000" into the value; signing the header text fails.
    configure(kKeyHex);
    // The length is given because the key begins with a zero byte, at which a plain C string would
    // end.
    const std::string key = std::string("\x00\x11\x22\x33\x44\x55\x66\x77\x88\x99\xaa\xbb\xcc\xdd\xee\xff", 16);
    EXPECT_EQ(request_signature(key, kNow, ""), kStopSignature);
    EXPECT_EQ(check(kNow, kStopSignature), Verdict::accepted);
    const std::string over_header_text = to_hex(hmac_sha256(key, "+01700000000:"));
    EXPECT_EQ(check(kNow, over_header_text), Verdict::refused);
}

TEST_F(Auth, BodyIsSignedAfterUtf8Repair) {
    configure(kKeyHex);
    // openssl over the body with 0xFF written as EF BF BD, and over the raw 0xFF byte
    const std::string repaired = "de1034210664e2468e27ebd71e53febeed05614c9d91e1d55998c93051ea7135";
    const std::string raw = "8e753da687247f6a81777f8b1f378be467e3123f5b483cc01afb9b435a175c75";
    // The body goes in raw both times. request_mac replaces the invalid byte before signing, so
    // only the signature over the repaired text matches.
    EXPECT_EQ(check(kNow, repaired, "{\"path\":\"\xFF\"}"), Verdict::accepted);
    EXPECT_EQ(check(kNow, raw, "{\"path\":\"\xFF\"}"), Verdict::refused);
}

TEST_F(Auth, KeyTextRules) {
    // Key text may mix upper and lower case, unlike a signature.
    configure("aBcD");
    {
        std::lock_guard lock(slot.mutex);
        EXPECT_EQ(slot.key, std::string("\xab\xcd"));
    }
    for (const char* bad : {"abc", "zz", "0x12", " 12", "12 "}) {
        AuthKeySlot empty;
        LogRing quiet;
        load_auth_key_from(std::string(bad), empty, quiet);
        EXPECT_FALSE(empty.key.has_value()) << bad;
        EXPECT_EQ(quiet.snapshot(), "") << bad;
        AuthContext local{empty, quiet, ctx.clock};
        // This comes after the check of the quiet log, because the refusal itself writes to it.
        EXPECT_EQ(verify_request(local, kNow, request_signature("", kNow, ""), ""), Verdict::refused);
    }
    AuthKeySlot unset;
    LogRing quiet;
    load_auth_key_from(std::nullopt, unset, quiet);
    EXPECT_FALSE(unset.key.has_value());
    EXPECT_EQ(quiet.snapshot(), "");
}

TEST_F(Auth, EmptyKeyIsAKey) {
    configure("");
    EXPECT_EQ(log.snapshot(), "Auth key initialized");
    // openssl dgst -sha256 -hmac '' of "1700000000:"
    EXPECT_EQ(check(kNow, "b8088c3155142e3dd75a0c614c076b30698ea78d41dfa22aa084964dbd1912bd"), Verdict::accepted);
}

// The key is held in its block form; keys of every length still sign as themselves.
TEST_F(Auth, KeysOfAnyLengthSignAsHmacWithTheKey) {
    // The lengths lie around the 64-byte HMAC block: 1 and 4 are zero-padded, 64 fills it exactly,
    // 65 and 200 are replaced by their digest.
    for (const std::string& key : {std::string(1, '\x7f'), std::string(64, 'k'), std::string(65, 'k'),
                                   std::string(200, '\x01'), std::string("ab\0\0", 4)}) {
        configure(to_hex(key));
        const std::string expected = to_hex(hmac_sha256(key, "1700000000:"));
        EXPECT_EQ(request_signature(key, kNow, ""), expected) << key.size();
        EXPECT_EQ(check(kNow, expected), Verdict::accepted) << key.size();
    }
    configure("61620000");
    // Held to the end of the test, so a call that takes this mutex, such as configure or check,
    // must stay above it.
    std::lock_guard lock(slot.mutex);
    EXPECT_EQ(slot.key, std::string("ab\0\0", 4));
    // Both keys pad to the same block and sign alike; only the stored length tells them apart.
    EXPECT_FALSE(slot.key == std::string("ab"));
}

TEST_F(Auth, NoKeyRefusesEverything) {
    EXPECT_EQ(check(kNow, request_signature("", kNow, "")), Verdict::refused);
    EXPECT_EQ(log.snapshot(), "Authentication failed");
}

TEST(AuthProcessWide, LoadAuthKeyReadsTheEnvironment) {
#ifdef _WIN32
    SetEnvironmentVariableW(L"HELPER_AUTH_KEY", L"0A0b");
#else
    setenv("HELPER_AUTH_KEY", "0A0b", 1);
#endif
    load_auth_key();
    // Taken only after load_auth_key has returned, since that locks the same mutex.
    std::lock_guard lock(AUTH_KEY.mutex);
    EXPECT_EQ(AUTH_KEY.key, std::string("\x0a\x0b"));
    const std::string snap = log_snapshot();
    // Earlier tests may have written to the shared log, so only its last line counts. With a
    // single line rfind finds nothing, and npos + 1 wraps to 0, which takes the whole text.
    EXPECT_EQ(snap.substr(snap.rfind('\n') + 1), "Auth key initialized");
    // Read once and gone, so that nothing the service starts can inherit it.
    EXPECT_EQ(read_environment_utf8("HELPER_AUTH_KEY"), std::nullopt);
}

}  // namespace
}  // namespace orvik
