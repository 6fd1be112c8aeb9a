#include "service/http/worker_scratch.h"

#include <boost/asio/execution/context.hpp>
#include <boost/asio/query.hpp>

namespace orvik {

namespace asio = boost::asio;

WorkerScratch& worker_scratch(const asio::any_io_executor& executor) {
    return asio::use_service<WorkerScratch>(asio::query(executor, asio::execution::context));
}

}  // namespace orvik
