// The one translation unit that compiles Boost.Asio and Boost.Beast (their separate
// compilation mode, switched on for every user of helper_http).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
