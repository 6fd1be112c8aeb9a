// Boost's assertions in the fuzz build, where the hub's library is built with
// BOOST_ENABLE_ASSERT_HANDLER: each fails as assert() would, but for one in Beast 1.81's
// chunk parser. A final chunk whose trailer arrives a byte at a time brings the parser
// back with four bytes where it asserts five (parse_chunk_header, "n >= 5"); without
// assertions, as the service is built, it goes on as it should: it asks for more.
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace boost {

void assertion_failed(char const* expr, char const* function, char const* file, long line) {
    if (std::strcmp(expr, "n >= 5") == 0 && std::strstr(file, "beast/http/impl/basic_parser.ipp")) return;
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed.\n", file, line, function, expr);
    std::abort();
}

void assertion_failed_msg(char const* expr, char const* msg, char const* function, char const* file, long line) {
    std::fprintf(stderr, "%s:%ld: %s: Assertion `%s' failed: %s\n", file, line, function, expr, msg);
    std::abort();
}

}  // namespace boost
