/*
 * Takes one accepted TCP connection, decides from its first bytes which HTTP version the peer
 * speaks, and hands it to the matching server. The bytes read for that decision stay in one buffer
 * and go along, so the protocol code sees the stream from its start. A slot shared with the
 * registry and the watchdog carries the phase and the expire callback through which an overdue
 * connection is closed.
 */
#include "service/hub/connection.h"

#include <string_view>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/http1_connection.h"
#include "service/hub/http2_connection.h"

namespace orvik {

namespace {

namespace asio = boost::asio;

std::string_view buffered(const boost::beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
}

enum class Opening { http1, http2, ended };

// Reads until the bytes either differ from the preface or hold all of it. A peer that
// stops within the preface has sent no complete request of either kind.
asio::awaitable<Opening> read_opening(asio::ip::tcp::socket& socket, boost::beast::flat_buffer& buffer,
                                     ConnectionSlot& slot) {
    for (;;) {
        const std::string_view got = buffered(buffer);
        const std::size_t n = std::min(got.size(), kHttp2Preface.size());
        // With nothing buffered n is 0, both prefixes are empty and the loop reads. A lone "P"
        // still fits "POST" and the preface alike; "PO" settles it as HTTP/1.
        if (got.substr(0, n) != kHttp2Preface.substr(0, n)) co_return Opening::http1;
        if (n == kHttp2Preface.size()) co_return Opening::http2;
        auto [ec, read] = co_await socket.async_read_some(buffer.prepare(16 * 1024),
                                                          asio::as_tuple(asio::use_awaitable));
        if (ec) co_return Opening::ended;
        buffer.commit(read);
        // Once bytes have come the connection is no longer idle, and the registry evicts only idle
        // ones.
        slot.enter(Phase::head);
    }
}

}  // namespace

asio::awaitable<void> serve_connection(asio::ip::tcp::socket socket, std::shared_ptr<const ControlApi> api,
                                       std::shared_ptr<HubState> hub, std::shared_ptr<ConnectionSlot> slot) {
    // Declared after the socket parameter, so destroyed before it: the lease clears expire while
    // the socket that callback refers to still exists.
    SlotLease lease(hub, slot);
    slot->enter(Phase::idle);
    slot->expire = [&socket](Phase) {
        boost::system::error_code ignored;
        socket.close(ignored);
    };
    asio::co_spawn(socket.get_executor(), watch_connection(slot, hub), asio::detached);
    boost::beast::flat_buffer buffer;
    switch (co_await read_opening(socket, buffer, *slot)) {
        case Opening::http2: co_await serve_http2(std::move(socket), buffered(buffer), *api, lease); break;
        case Opening::http1: co_await serve_http1(socket, buffer, *api, lease); break;
        case Opening::ended: break;
    }
}

}  // namespace orvik
