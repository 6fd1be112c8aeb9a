#ifndef WAYGLASS_PROXY_OWNER_H_
#define WAYGLASS_PROXY_OWNER_H_

// Platform-neutral (no Windows headers): the rule that tells our own proxy
// from another program's, shared with plug-ins for other platforms.

#include <cstdint>
#include <string_view>

namespace proxy {

// Whether the proxy server list names 127.0.0.1:port or localhost:port as a
// whole entry. The list is WinINet's form: entries separated by ';' or
// whitespace, each either "host:port" or "scheme=host:port" (for example
// "127.0.0.1:7890" or "http=127.0.0.1:7890;https=127.0.0.1:7890"). The host
// must begin the list or follow '=', ';' or whitespace, and the port must end
// the list or be followed by ';' or whitespace: "my-localhost:7890",
// "1127.0.0.1:7890" and "127.0.0.1:78901" are not ours. The host is matched
// as written (no case folding), the port as its decimal digits without
// leading zeros. False for a port outside 1..65535.
bool NamesOwnProxy(std::wstring_view server_list, int32_t port);
// The same for a UTF-8 (or ASCII) list.
bool NamesOwnProxy(std::string_view server_list, int32_t port);

}  // namespace proxy

#endif
