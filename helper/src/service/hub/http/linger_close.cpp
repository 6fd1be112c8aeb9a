#include "service/hub/http/linger_close.h"

#include "service/hub/http/request.h"
#include "service/hub/http/worker_scratch.h"

namespace orvik {

boost::asio::awaitable<void> linger_close(boost::asio::ip::tcp::socket& socket, ConnectionSlot& slot) {
    slot.enter(Phase::idle);
    slot.touch();
    boost::system::error_code ignored;
    socket.shutdown(boost::asio::ip::tcp::socket::shutdown_send, ignored);
    WorkerScratch& scratch = worker_scratch(socket.get_executor());
    for (std::size_t total = 0; total < kBodyLimit;) {
        auto got = co_await read_borrowed(socket, scratch);
        if (!got) break;
        total += got->size();
    }
    socket.close(ignored);
}

}  // namespace orvik
