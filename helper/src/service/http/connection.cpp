#include "service/http/connection.h"

#include <string>
#include <string_view>

#include "service/http/http1_connection.h"
#include "service/http/http2_connection.h"
#include "service/http/instance_net.h"
#include "service/http/worker_scratch.h"

namespace orvik {

namespace asio = boost::asio;

template <class Net>
asio::awaitable<void> serve_connection(typename Net::Socket socket, std::shared_ptr<const RequestHandler> handler,
                                       std::shared_ptr<BasicHubState<Net>> hub,
                                       std::shared_ptr<BasicConnectionSlot<Net>> slot) {
    BasicSlotLease<Net> lease(hub, slot);
    slot->enter(Phase::idle);
    slot->expire = [&socket](Phase, bool) {
        boost::system::error_code ignored;
        socket.close(ignored);
    };
    watch_connection(slot, *hub);
    boost::system::error_code ec;
    // Reads borrow the worker's buffer: they must not block, and an idle connection
    // waits for readability with no buffer.
    socket.non_blocking(true, ec);
    if (ec) co_return;
    WorkerScratch& scratch = worker_scratch(socket.get_executor());
    // Read until the bytes either differ from the preface or hold all of it. A peer that
    // stops within the preface has sent no complete request of either kind. Only a
    // preface split over reads is kept here.
    std::string opening;
    for (;;) {
        auto got = co_await read_borrowed(socket, scratch);
        if (!got) co_return;
        slot->enter(Phase::head);
        std::span<const char> bytes = *got;
        if (!opening.empty()) {
            opening.append(bytes.data(), bytes.size());
            bytes = opening;
        }
        const std::string_view text(bytes.data(), bytes.size());
        const std::size_t n = std::min(text.size(), kHttp2Preface.size());
        if (text.substr(0, n) != kHttp2Preface.substr(0, n)) {
            slot->expire = nullptr;  // it names this frame's socket
            serve_http1<Net>(std::move(socket), bytes, std::move(handler), std::move(lease));
            co_return;
        }
        if (n == kHttp2Preface.size()) {
            slot->expire = nullptr;  // it names this frame's socket
            serve_http2<Net>(std::move(socket), text, std::move(handler), std::move(lease));
            co_return;
        }
        if (opening.empty()) opening.assign(text);
    }
}

template asio::awaitable<void> serve_connection<InstanceNet>(InstanceNet::Socket, std::shared_ptr<const RequestHandler>,
                                                             std::shared_ptr<BasicHubState<InstanceNet>>,
                                                             std::shared_ptr<BasicConnectionSlot<InstanceNet>>);

}  // namespace orvik
