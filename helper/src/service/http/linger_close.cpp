/*
 * Half-closes an answered connection, drains what the client still sends into the worker's shared
 * scratch, then closes it.
 */
#include "service/http/linger_close.h"

#include "service/http/instance_net.h"
#include "service/http/request.h"
#include "service/http/worker_scratch.h"

namespace orvik {

template <class Net>
boost::asio::awaitable<void> linger_close(typename Net::Socket& socket, BasicConnectionSlot<Net>& slot) {
    slot.enter(Phase::idle);
    slot.touch();
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::socket_base::shutdown_send, ignored);
    WorkerScratch& scratch = worker_scratch(socket.get_executor());
    // The total is tested before each read, so the last one may pass kBodyLimit; a failed read
    // ends the loop early and the socket is still closed.
    for (std::size_t total = 0; total < kBodyLimit;) {
        auto got = co_await read_borrowed(socket, scratch);
        if (!got) break;
        total += got->size();
    }
    socket.close(ignored);
}

template boost::asio::awaitable<void> linger_close<InstanceNet>(InstanceNet::Socket&,
                                                                BasicConnectionSlot<InstanceNet>&);

}  // namespace orvik
