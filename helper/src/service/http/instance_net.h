#pragma once
// The Net that a source of the connection layer instantiates its templates for: AsioNet
// in helper_http, the service's; MemoryNet where helper_http_memory builds the same
// sources again with ORVIK_MEMORY_NET, for the tests and fuzz targets only.
#ifdef ORVIK_MEMORY_NET
#include "service/http/memory_net.h"
#else
#include "service/http/net.h"
#endif

namespace orvik {

#ifdef ORVIK_MEMORY_NET
using InstanceNet = MemoryNet;
#else
using InstanceNet = AsioNet;
#endif

}  // namespace orvik
