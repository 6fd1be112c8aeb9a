#include "service/http/connection.h"

#include <string>
#include <string_view>

#include "service/http/http1_connection.h"
#include "service/http/http2_connection.h"
#include "service/http/instance_net.h"
#include "service/http/worker_scratch.h"

namespace orvik {

namespace asio = boost::asio;

namespace {

// A connection before its protocol is known: between its accept and its first bytes
// only this object and a wait for readability exist, no coroutine and no buffer. Only
// a preface split over reads is kept.
template <class Net>
struct Opening {
    Opening(typename Net::Socket s, std::shared_ptr<const RequestHandler> h, BasicSlotLease<Net> l)
        : socket(std::move(s)), handler(std::move(h)), lease(std::move(l)), readable(socket) {}
    typename Net::Socket socket;
    std::shared_ptr<const RequestHandler> handler;
    BasicSlotLease<Net> lease;
    typename Net::ReadableWait readable;
    std::string preface;
};

template <class Net>
void wait_first_bytes(std::shared_ptr<Opening<Net>> opening);

// Reads until the bytes either differ from the preface or hold all of it, then hands
// the connection to its protocol. A peer that stops within the preface has sent no
// complete request of either kind. Reads borrow the worker's buffer.
template <class Net>
void read_first_bytes(std::shared_ptr<Opening<Net>> self) {
    Opening<Net>& o = *self;
    WorkerScratch& scratch = worker_scratch(o.socket.get_executor());
    for (;;) {
        boost::system::error_code ec;
        const std::size_t n = o.socket.read_some(asio::buffer(scratch.read), ec);
        if (ec == asio::error::would_block || ec == asio::error::try_again) {
            wait_first_bytes(std::move(self));
            return;
        }
        if (ec) return;  // closed or failed: the connection ends with the last reference
        o.lease.slot().enter(Phase::head);
        std::span<const char> bytes(scratch.read.data(), n);
        if (!o.preface.empty()) {
            o.preface.append(bytes.data(), bytes.size());
            bytes = o.preface;
        }
        const std::string_view text(bytes.data(), bytes.size());
        const std::size_t k = std::min(text.size(), kHttp2Preface.size());
        if (text.substr(0, k) != kHttp2Preface.substr(0, k)) {
            o.lease.slot().expire = nullptr;  // it names this object's socket
            serve_http1<Net>(std::move(o.socket), bytes, std::move(o.handler), std::move(o.lease));
            return;
        }
        if (k == kHttp2Preface.size()) {
            o.lease.slot().expire = nullptr;
            serve_http2<Net>(std::move(o.socket), text, std::move(o.handler), std::move(o.lease));
            return;
        }
        if (o.preface.empty()) o.preface.assign(text);
    }
}

// Also the first wait, before any read: a new connection's request usually comes after
// its accept, and the wait takes its readiness without a read that would find nothing.
template <class Net>
void wait_first_bytes(std::shared_ptr<Opening<Net>> opening) {
    auto& wait = opening->readable;
    wait.start(std::move(opening), [](std::shared_ptr<void> owner, const boost::system::error_code& ec) {
        if (!ec) read_first_bytes(std::static_pointer_cast<Opening<Net>>(std::move(owner)));
    });
}

}  // namespace

template <class Net>
void open_connection(typename Net::Socket socket, std::shared_ptr<const RequestHandler> handler,
                     std::shared_ptr<BasicHubState<Net>> hub, std::shared_ptr<BasicConnectionSlot<Net>> slot) {
    BasicSlotLease<Net> lease(hub, slot);
    slot->enter(Phase::idle);
    watch_connection(slot, *hub);
    auto opening = std::make_shared<Opening<Net>>(std::move(socket), std::move(handler), std::move(lease));
    slot->expire = [raw = opening.get()](Phase, bool) {
        boost::system::error_code ignored;
        raw->socket.close(ignored);
    };
    wait_first_bytes(std::move(opening));
}

template <class Net>
asio::awaitable<void> serve_connection(typename Net::Socket socket, std::shared_ptr<const RequestHandler> handler,
                                       std::shared_ptr<BasicHubState<Net>> hub,
                                       std::shared_ptr<BasicConnectionSlot<Net>> slot) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
    if (ec) co_return;
    open_connection<Net>(std::move(socket), std::move(handler), std::move(hub), std::move(slot));
    co_return;
}

template void open_connection<InstanceNet>(InstanceNet::Socket, std::shared_ptr<const RequestHandler>,
                                           std::shared_ptr<BasicHubState<InstanceNet>>,
                                           std::shared_ptr<BasicConnectionSlot<InstanceNet>>);
template asio::awaitable<void> serve_connection<InstanceNet>(InstanceNet::Socket, std::shared_ptr<const RequestHandler>,
                                                             std::shared_ptr<BasicHubState<InstanceNet>>,
                                                             std::shared_ptr<BasicConnectionSlot<InstanceNet>>);

}  // namespace orvik
