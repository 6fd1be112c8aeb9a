// The listener's socket options and bind retry, and the runtime's size, for real under
// Wine (on ephemeral ports).
#include "service/windows/control_listener.h"

#include <winsock2.h>

#include <gtest/gtest.h>

#include <thread>

namespace orvik {
namespace {

TEST(ControlListener, LoopbackOnlyNoAddressReuseNotInherited) {
    boost::asio::io_context io;
    auto acceptor = open_control_listener(io, 0);
    ASSERT_TRUE(acceptor) << acceptor.error().message;
    const auto local = acceptor->local_endpoint();
    EXPECT_EQ(local.address().to_string(), "127.0.0.1");
    ASSERT_NE(local.port(), 0);

    const SOCKET s = acceptor->native_handle();
    BOOL reuse = TRUE;
    int len = sizeof reuse;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &len), 0);
    EXPECT_FALSE(reuse);
    DWORD flags = 0;
    ASSERT_TRUE(GetHandleInformation(reinterpret_cast<HANDLE>(s), &flags));
    EXPECT_EQ(flags & HANDLE_FLAG_INHERIT, 0u);
    BOOL exclusive = FALSE;
    len = sizeof exclusive;
    ASSERT_EQ(getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &len), 0);
    EXPECT_TRUE(exclusive);
}

TEST(ControlListener, PortInUseIsASetUpErrorNamingTheAddress) {
    boost::asio::io_context io;
    auto first = open_control_listener(io, 0);
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    auto second =
        open_control_listener(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::milliseconds(300)});
    ASSERT_FALSE(second);
    const std::string prefix = "error binding to 127.0.0.1:" + std::to_string(port) + ": ";
    EXPECT_EQ(second.error().message.rfind(prefix, 0), 0u) << second.error().message;
    EXPECT_EQ(second.error().code, static_cast<std::uint32_t>(WSAEADDRINUSE));
}

TEST(ControlListener, AnAddressInUseIsRetriedUntilItIsFree) {
    boost::asio::io_context io;
    auto first = open_control_listener(io, 0);
    ASSERT_TRUE(first);
    const auto port = first->local_endpoint().port();
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
        boost::system::error_code ignored;
        first->close(ignored);
    });
    // Generous: the retry goes on for a minute, the port is free after 0.7 s.
    auto second = open_control_listener(io, port, BindRetry{std::chrono::milliseconds(50), std::chrono::minutes(1)});
    release.join();
    ASSERT_TRUE(second) << second.error().message;
    EXPECT_EQ(second->local_endpoint().port(), port);
}

TEST(ServiceRuntime, OneWorkerPerLogicalProcessor) {
    auto runtime = create_service_runtime();
    ASSERT_TRUE(runtime);
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    EXPECT_EQ((*runtime)->worker_count(), std::max<unsigned>(1, info.dwNumberOfProcessors));
}

}  // namespace
}  // namespace orvik
