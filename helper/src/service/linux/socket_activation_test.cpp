#include "service/linux/socket_activation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace orvik {
namespace {

// What the child saw, as its exit status.
enum Outcome : int { adopted = 10, none = 11, refused = 12, variables_left = 13, not_cloexec = 14, other_fd = 15 };

struct Socket {
    int fd = -1;
    std::uint16_t port = 0;
};

// A socket of `domain` and `type`, bound to an ephemeral loopback port when IPv4 and
// listening when asked.
Socket make_socket(int domain, int type, bool listening) {
    Socket s{::socket(domain, type, 0), 0};
    if (domain == AF_INET) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(s.fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        socklen_t size = sizeof address;
        ::getsockname(s.fd, reinterpret_cast<sockaddr*>(&address), &size);
        s.port = ntohs(address.sin_port);
    } else {
        const sa_family_t family = AF_UNIX;  // an abstract name of the kernel's choosing
        EXPECT_EQ(::bind(s.fd, reinterpret_cast<const sockaddr*>(&family), sizeof family), 0);
    }
    if (listening) {
        EXPECT_EQ(::listen(s.fd, 4), 0);
    }
    return s;
}

struct Case {
    const char* name;
    int domain, type;
    bool listening;
    const char* fds;  // LISTEN_FDS; nullptr: no LISTEN_* variable at all
    bool own_pid;     // LISTEN_PID names the child, else its parent
    int port_offset;  // the port the child expects, relative to the bound one
    Outcome outcome;
};

const Case kCases[] = {
    {"listening loopback TCP", AF_INET, SOCK_STREAM, true, "1", true, 0, adopted},
    {"meant for another process", AF_INET, SOCK_STREAM, true, "1", false, 0, none},
    {"no variables", AF_INET, SOCK_STREAM, true, nullptr, true, 0, none},
    {"two sockets", AF_INET, SOCK_STREAM, true, "2", true, 0, refused},
    {"a count that is no number", AF_INET, SOCK_STREAM, true, "one", true, 0, refused},
    {"not listening", AF_INET, SOCK_STREAM, false, "1", true, 0, refused},
    {"datagram", AF_INET, SOCK_DGRAM, false, "1", true, 0, refused},
    {"unix stream", AF_UNIX, SOCK_STREAM, true, "1", true, 0, refused},
    {"another port", AF_INET, SOCK_STREAM, true, "1", true, 1, refused},
};

// In a child: the socket at descriptor 3, the variables set, the adoption run.
int adopt_in_child(const Case& c, const Socket& s) {
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0) return pid;
    if (::dup2(s.fd, ACTIVATION_FD) != ACTIVATION_FD) ::_exit(1);  // dup2 clears FD_CLOEXEC
    if (c.fds != nullptr) {
        ::setenv("LISTEN_FDS", c.fds, 1);
        ::setenv("LISTEN_PID", std::to_string(c.own_pid ? ::getpid() : parent).c_str(), 1);
        ::setenv("LISTEN_FDNAMES", "orvik-helper.socket", 1);
    }
    const auto taken = take_activation_socket(static_cast<std::uint16_t>(s.port + c.port_offset));
    if (::getenv("LISTEN_FDS") || ::getenv("LISTEN_PID") || ::getenv("LISTEN_FDNAMES")) ::_exit(variables_left);
    if (!taken) ::_exit(taken.error().empty() ? 1 : refused);
    if (!*taken) ::_exit(none);
    if (**taken != ACTIVATION_FD) ::_exit(other_fd);
    if ((::fcntl(ACTIVATION_FD, F_GETFD) & FD_CLOEXEC) == 0) ::_exit(not_cloexec);
    ::_exit(adopted);
}

class Activation : public ::testing::TestWithParam<Case> {};

TEST_P(Activation, TakesOnlyAListeningLoopbackStreamSocketMeantForThisProcess) {
    const Case& c = GetParam();
    const Socket s = make_socket(c.domain, c.type, c.listening);
    ASSERT_GE(s.fd, 0);
    const pid_t pid = adopt_in_child(c, s);
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(s.fd);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.outcome);
}

INSTANTIATE_TEST_SUITE_P(Cases, Activation, ::testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (ch == ' ') ch = '_';
    return name;
});

}  // namespace
}  // namespace orvik
