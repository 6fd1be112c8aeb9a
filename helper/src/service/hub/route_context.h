#pragma once
// What the routes and handlers work with: the core operations, the authentication
// context, the blocking pool and the digest that "ping" answers.
#include <string_view>

#include "service/hub/auth.h"
#include "service/hub/blocking_pool.h"
#include "service/hub/operation_table.h"

namespace orvik {

struct RouteContext {
    CoreOperations operations;
    AuthContext auth;
    BlockingPool& blocking;
    std::string_view core_digest;  // outlives every answer: "ping" answers a view of it
};

}  // namespace orvik
