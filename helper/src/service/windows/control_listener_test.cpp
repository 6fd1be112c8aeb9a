// The listener's socket options and bind retry, and the runtime's size, for real under
// Wine (on ephemeral ports).
#include "service/windows/control_listener.h"

#include <winsock2.h>

#include <algorithm>
#include <optional>

#include <gtest/gtest.h>

#include "service/hub/test_control_listener.h"

namespace orvik {
namespace {

TEST(ControlListener, LoopbackOnlyNoAddressReuseNotInherited) {
    boost::asio::io_context io;
    std::optional<boost::asio::ip::tcp::acceptor> acceptor;
    ASSERT_NO_FATAL_FAILURE(open_on_loopback(open_control_listener, io, acceptor));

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
    expect_port_in_use_is_a_setup_error(open_control_listener, static_cast<std::uint32_t>(WSAEADDRINUSE));
}

TEST(ControlListener, AnAddressInUseIsRetriedUntilItIsFree) {
    expect_address_in_use_retried_until_free(open_control_listener);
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
