// Boost.JSON compiled once into the host (header-only mode).
#include <boost/json/src.hpp>
