// Clients without the key against the real server, over real sockets: whatever they
// do, the app's signed requests are answered within a second, on the connections it
// keeps and on new ones, and the server's memory stays bounded. The HTTP/2 clients and
// the app's timed requests come from keyless_probe.py; the server is in this process
// where its limits are set, and a hub_server process where its memory or its
// descriptor limit is measured.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <sstream>
#include <thread>
#include <vector>

#include "service/hub/test_command.h"
#include "service/hub/test_live_server.h"

#ifndef KEYLESS_PROBE
#error "KEYLESS_PROBE must name the keyless probe script"
#endif
#ifndef HUB_SERVER
#error "HUB_SERVER must name the hub_server program"
#endif

extern char** environ;

namespace orvik {
namespace {

using namespace orvik::testing;
using namespace std::chrono_literals;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The app's requests must be answered within this, whatever else is going on.
constexpr double kAnswerSeconds = 1.0;
// hub_server's key in these tests.
constexpr std::string_view kHubKey = "00112233445566778899aabbccddeeff";

std::string hex(std::string_view bytes) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out += kDigits[c >> 4];
        out += kDigits[c & 15];
    }
    return out;
}

std::string keyless(unsigned short port, std::string_view key_hex, const std::string& args) {
    return command_output("timeout 120 /usr/bin/python3 " KEYLESS_PROBE " " + std::to_string(port) + " " +
                          std::string(key_hex) + " " + args);
}

std::string keyless(const LiveServer& server, const std::string& args) { return keyless(server.port, hex(kKey), args); }

struct Answer {
    std::string status;
    double seconds = 0;
};

// The probe's lines "NAME STATUS SECONDS", by name.
std::map<std::string, Answer> answers_in(const std::string& out) {
    std::map<std::string, Answer> answers;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string name;
        Answer answer;
        if (fields >> name >> answer.status >> answer.seconds) answers[name] = answer;
    }
    return answers;
}

// Each named request answered 200 within the answer time.
void expect_served(const std::string& out, std::initializer_list<std::string_view> names) {
    const auto answers = answers_in(out);
    std::string wrong;
    for (std::string_view name : names) {
        const auto it = answers.find(std::string(name));
        if (it == answers.end()) {
            wrong += std::string(name) + " not asked\n";
        } else if (it->second.status != "200" || it->second.seconds >= kAnswerSeconds) {
            wrong +=
                std::string(name) + ": " + it->second.status + " after " + std::to_string(it->second.seconds) + " s\n";
        }
    }
    EXPECT_EQ(wrong, "") << "the probe said:\n" << out;
}

// hub_server as a process of its own, on an ephemeral port, ended when this goes.
class HubProcess {
public:
    // `prefix` runs it (prlimit and its options), or nothing.
    HubProcess(std::vector<std::string> prefix, std::vector<std::string> options) {
        std::vector<std::string> argv = std::move(prefix);
        for (const char* a : {HUB_SERVER, "--port", "0", "--threads", "2", "--key"}) argv.emplace_back(a);
        argv.emplace_back(kHubKey);
        argv.insert(argv.end(), options.begin(), options.end());
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        int out[2];
        if (pipe(out) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        posix_spawn_file_actions_addclose(&actions, out[1]);
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        output_ = out[0];
        // Its first line names the port it listens on.
        std::string line;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (pid_ > 0 && line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
            pollfd ready{output_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) continue;
            char chunk[256];
            const ssize_t n = read(output_, chunk, sizeof chunk);
            if (n <= 0) break;
            line.append(chunk, static_cast<std::size_t>(n));
        }
        if (const auto at = line.find("127.0.0.1:"); at != std::string::npos)
            port_ = static_cast<unsigned short>(std::stoi(line.substr(at + 10)));
    }
    HubProcess(const HubProcess&) = delete;
    HubProcess& operator=(const HubProcess&) = delete;
    ~HubProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        if (output_ >= 0) close(output_);
    }
    pid_t pid() const { return pid_; }
    unsigned short port() const { return port_; }
    std::size_t descriptors() const {
        std::error_code ec;
        std::size_t n = 0;
        for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid_) + "/fd", ec), end; !ec && it != end;
             it.increment(ec))
            ++n;
        return n;
    }

private:
    pid_t pid_ = -1;
    int output_ = -1;
    unsigned short port_ = 0;
};

// HTTP/2 clients set budget aside for 65 streams without a length (1 MiB each, 64 MiB
// in all) and dropped their connections without a byte of body: what those streams
// held is free again, and a signed start larger than what a connection may buffer
// without the budget is answered at once. The streams come on one connection (the
// waiting 65th kept the others' holds), and spread over 65, so that the whole budget is
// set aside even where each connection may hold or wait for little of it.
TEST(KeylessBudget, StreamsOfADroppedConnectionGiveTheirBudgetBack) {
    for (const char* connections : {"1", "65"}) {
        SCOPED_TRACE(std::string("streams on ") + connections + " connections");
        LiveServer server;
        const std::string dropped = keyless(server, std::string("orphaned-budget ") + connections);
        SCOPED_TRACE(dropped);
        const std::string out = keyless(server, "signed h1-start100k h2-start100k h1-start h2-start");
        expect_served(out, {"h1-start100k", "h2-start100k", "h1-start", "h2-start"});
        EXPECT_EQ(server.core.starts.size(), 4u);
    }
}

// 64 junk-signed bodies of 1 MiB, each still arriving a byte at a time, hold the whole
// default budget for as long as they keep arriving: the app's small start (some 200
// bytes) is answered meanwhile, over either protocol.
TEST(KeylessBudget, TrickledBodiesLeaveTheAppsSmallStartAnswered) {
    for (const char* hostile : {"h1", "h2"}) {
        SCOPED_TRACE(std::string("trickled over ") + hostile);
        LiveServer server;
        const std::string out = keyless(server, std::string("trickle ") + hostile + " h1-start h2-start");
        expect_served(out, {"h1-start", "h2-start"});
        EXPECT_EQ(server.core.starts.size(), 2u);  // the app's; no junk-signed body ran
    }
}

// At the cap of 64, 96 connections that never sign and whose answers never drain
// (zero-window HTTP/2, unread pipelined HTTP/1.1) make way for the app: the
// connections it opened first and has signed on stay and are served, and so is a new
// one.
TEST(KeylessCap, StalledConnectionsMakeWayForTheAppsKeptAndNewConnections) {
    ServerLimits limits;
    limits.max_connections = 64;
    LiveServer server(limits);
    const std::string out = keyless(server, "stalled-cap 48 48");
    expect_served(out, {"first-h1-logs", "first-h2-logs", "kept-h1-logs", "kept-h1-ping", "kept-h2-logs",
                        "kept-h2-ping", "h1-logs", "h1-ping", "h2-logs", "h2-ping"});
    EXPECT_LE(server.runtime->hub()->connections.size(), limits.max_connections);
}

std::string h2_frame(std::uint8_t type, std::uint8_t flags, std::uint32_t stream, std::string_view payload) {
    std::string f;
    for (int shift : {16, 8, 0}) f += static_cast<char>((payload.size() >> shift) & 0xff);
    f += static_cast<char>(type);
    f += static_cast<char>(flags);
    for (int shift : {24, 16, 8, 0}) f += static_cast<char>((stream >> shift) & 0xff);
    return f + std::string(payload);
}

// An HPACK literal without indexing, new name, no Huffman coding; both under 127 bytes.
std::string h2_field(std::string_view name, std::string_view value) {
    return std::string(1, '\0') + static_cast<char>(name.size()) + std::string(name) + static_cast<char>(value.size()) +
           std::string(value);
}

// A fresh connection spends its first moments in the idle phase; a head or body that
// then stalls must end at its own limit (2 s), not at the idle one (20 s) the watchdog
// first slept towards.
TEST(KeylessTimeLimits, AStalledHeadOrBodyEndsAtItsOwnLimitNotTheIdleOne) {
    ServerLimits limits;
    limits.head_time = 2s;
    limits.body_time = 2s;
    limits.idle_time = 20s;
    LiveServer server(limits);

    const std::string body(100, 'x');
    const auto ts = now_seconds();
    const std::string signing = "X-Timestamp: " + std::to_string(ts) + "\r\nX-Signature: " + sign(ts, body) + "\r\n";
    const std::string preface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n" + h2_frame(0x4, 0, 0, "");
    // :method GET, :scheme http, :path /, :authority x
    const std::string get_block = "\x82\x86\x84\x01\x01x";
    // :method POST, :scheme http, :path /start, :authority x
    const std::string start_block = std::string("\x83\x86\x04\x06/start\x01\x01x") + h2_field("content-length", "100") +
                                    h2_field("x-timestamp", std::to_string(ts)) +
                                    h2_field("x-signature", sign(ts, body));
    struct Case {
        const char* name;
        std::string bytes;
    };
    const std::vector<Case> cases{
        {"HTTP/1.1 head", "GET /ping HTTP/1.1\r\nHost: x\r\nX-Slow"},
        {"HTTP/1.1 body, 10 of 100 bytes",
         "POST /start HTTP/1.1\r\nHost: x\r\n" + signing + "Content-Length: 100\r\n\r\n" + body.substr(0, 10)},
        {"HTTP/2 preface", "PRI * HTTP/2.0\r\n\r\n"},
        {"HTTP/2 header block without its end", preface + h2_frame(0x1, 0x1, 1, get_block)},
        {"HTTP/2 body, none of 100 bytes", preface + h2_frame(0x1, 0x4, 1, start_block)},
    };
    struct Seen {
        bool closed;
        std::chrono::duration<double> after;
    };
    // All at once: each takes its limit's time.
    std::vector<std::future<Seen>> runs;
    for (const Case& c : cases) {
        runs.push_back(std::async(std::launch::async, [&server, &c] {
            const auto start = std::chrono::steady_clock::now();
            const RawOutcome seen = raw_send(server.port, c.bytes, false, 10s);
            return Seen{seen.closed, std::chrono::steady_clock::now() - start};
        }));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const Seen seen = runs[i].get();
        EXPECT_TRUE(seen.closed) << cases[i].name << ": still open after 10 s";
        // Fair margins for a loaded machine: what matters is 2 s, not 20.
        EXPECT_GE(seen.after.count(), 1.5) << cases[i].name;
        EXPECT_LE(seen.after.count(), 6.0) << cases[i].name;
    }
}

// What 2,000 waiting HTTP/2 streams with 60 KiB heads may add to hub_server's resident
// memory: 2,000 heads of 60 KiB are 117 MiB in themselves, and kept whole they grew it
// by 136 to 177 MiB. A server that bounds how many streams wait on each connection
// (refusing the rest) or counts their heads against the body budget keeps a fraction
// of that; 64 MiB leaves room for the heads it does keep and the allocator's slack.
constexpr long kWaitingHeadsGrowthKiB = 64 * 1024;

TEST(KeylessMemory, WaitingHttp2HeadsStayWithinABound) {
    // A budget of 1 MiB: one stream reads its body, every other waits for budget.
    HubProcess hub({}, {"--body-budget", "1048576"});
    ASSERT_NE(hub.port(), 0) << "hub_server did not start";
    const std::string out = keyless(hub.port(), kHubKey, "waiting-heads " + std::to_string(hub.pid()) + " 20 100");
    std::istringstream memory(out.substr(std::min(out.find("memory "), out.size())));
    std::string word;
    long idle_kib = 0, peak_kib = 0;
    ASSERT_TRUE(memory >> word >> idle_kib >> peak_kib) << out;
    std::printf(
        "20 connections of 100 waiting HTTP/2 streams with 60 KiB heads: resident %ld KiB idle, %ld KiB at the peak "
        "(+%ld)\n",
        idle_kib, peak_kib, peak_kib - idle_kib);
    EXPECT_LT(peak_kib - idle_kib, kWaitingHeadsGrowthKiB) << out;
    expect_served(out, {"h1-logs", "h2-logs"});
}

// Each named request answered 200 within the probe's own bounded wait.
void expect_answered(const std::string& out, std::initializer_list<std::string_view> names) {
    const auto answers = answers_in(out);
    std::string wrong;
    for (std::string_view name : names) {
        const auto it = answers.find(std::string(name));
        if (it == answers.end()) {
            wrong += std::string(name) + " not asked\n";
        } else if (it->second.status != "200") {
            wrong += std::string(name) + ": " + it->second.status + "\n";
        }
    }
    EXPECT_EQ(wrong, "") << "the probe said:\n" << out;
}

// hub_server under a descriptor limit, and more connections without the key than it
// can take (some answered once and idle, the rest silent, the last ones left in the
// listen queue): a new signed connection is accepted and served. With the limit it
// starts with, the cap stays below it and makes room; a limit lowered under the cap
// after start makes accept fail for want of a descriptor, and an eviction makes room;
// a soft limit under the hard one is raised at start.
TEST(KeylessDescriptors, ASignedRequestIsServedWhenIdleConnectionsHoldEveryDescriptor) {
    struct Case {
        const char* name;
        const char* start_limit;
        const char* lowered_to;         // after start, or nullptr
        std::size_t at_least, at_most;  // the server's descriptors while held
    };
    // 256 - 64 - 3 * 3 (two workers and the listener): a cap of 183.
    const Case cases[] = {
        {"the cap below the limit", "--nofile=256:256", nullptr, 150, 255},
        {"a limit lowered under the cap", "--nofile=256:256", "--nofile=160:160", 150, 160},
        {"a soft limit raised to the hard one", "--nofile=128:1024", nullptr, 257, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HubProcess hub({"/usr/bin/prlimit", c.start_limit}, {});
        ASSERT_NE(hub.port(), 0) << "hub_server did not start";
        if (c.lowered_to) {
            ASSERT_EQ(command_output("/usr/bin/prlimit --pid " + std::to_string(hub.pid()) + " " + c.lowered_to +
                                     " && echo lowered"),
                      "lowered\n");
        }
        asio::io_context io;
        std::vector<tcp::socket> held;
        for (int i = 0; i < 300; ++i) {
            tcp::socket& s = held.emplace_back(io);
            boost::system::error_code ec;
            s.connect({asio::ip::address_v4::loopback(), hub.port()}, ec);
            if (!ec && i < 100)
                asio::write(s, asio::buffer(std::string_view("GET /ping HTTP/1.1\r\nHost: x\r\n\r\n")), ec);
        }
        // Until the server has taken all it can (its count steady for 200 ms): not a
        // check, the case's setting.
        std::size_t seen = 0;
        for (int i = 0, steady = 0; i < 300 && steady < 20; ++i) {
            std::this_thread::sleep_for(10ms);
            const std::size_t now = hub.descriptors();
            steady = now == seen ? steady + 1 : 0;
            seen = now;
        }
        std::printf("%s: hub_server holds %zu descriptors\n", c.name, seen);
        EXPECT_GE(seen, c.at_least);
        EXPECT_LE(seen, c.at_most);
        const std::string out = keyless(hub.port(), kHubKey, "signed h1-logs h2-logs h1-start h2-start");
        expect_answered(out, {"h1-logs", "h2-logs", "h1-start", "h2-start"});
    }
}

}  // namespace
}  // namespace orvik
