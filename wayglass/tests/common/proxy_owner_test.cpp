// The ownership rule: which proxy server lists are ours for a port. Built in
// the Windows tree and, with no Windows headers, natively in the Linux tree.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "../../common/proxy_owner.h"

namespace proxy {
namespace {

struct OwnerCase {
  const char* what;
  int32_t port;
  const char* list;
  bool ours;
};

const OwnerCase kOwnerCases[] = {
    // Ours.
    {"loopback alone", 7890, "127.0.0.1:7890", true},
    {"localhost alone", 7890, "localhost:7890", true},
    {"every scheme ours", 7890, "http=127.0.0.1:7890;https=127.0.0.1:7890", true},
    {"one scheme ours", 7890, "http=127.0.0.1:7890;https=proxy.example:8080", true},
    {"ours after another entry", 7890, "ftp=x:1;https=localhost:7890", true},
    {"followed by a separator", 7890, "127.0.0.1:7890;ftp=x:1", true},
    {"trailing separator", 7890, "127.0.0.1:7890;", true},
    {"whitespace separated", 7890, "ftp=x:1 http=127.0.0.1:7890", true},
    {"a later occurrence is whole", 789, "127.0.0.1:7890;127.0.0.1:789", true},
    {"highest port", 65535, "127.0.0.1:65535", true},
    // Not ours.
    {"host ends in localhost", 7890, "my-localhost:7890", false},
    {"address ends in 127.0.0.1", 7890, "1127.0.0.1:7890", false},
    {"scheme value ends in localhost", 7890, "http=my-localhost:7890", false},
    {"after another host's dot", 7890, "http=10.127.0.0.1:7890", false},
    {"port is a prefix of the configured one", 789, "127.0.0.1:7890", false},
    {"longer port configured", 7890, "localhost:78901", false},
    {"port followed by a path", 7890, "127.0.0.1:7890/", false},
    {"port followed by a letter", 7890, "127.0.0.1:7890x", false},
    {"leading zero in the port", 7890, "127.0.0.1:07890", false},
    {"another port", 7890, "127.0.0.1:8080", false},
    {"letter case differs", 7890, "LOCALHOST:7890", false},
    {"with a scheme prefix", 7890, "http://127.0.0.1:7890", false},
    {"another program's proxy", 7890, "proxy.example:7890", false},
    {"empty list", 7890, "", false},
    {"port zero", 0, "127.0.0.1:0", false},
    {"negative port", -7890, "127.0.0.1:-7890", false},
    {"port above 65535", 65536, "127.0.0.1:65536", false},
};

TEST(NamesOwnProxy, TheHostAndPortMustBeAWholeEntry) {
  for (const auto& c : kOwnerCases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.list);
    EXPECT_EQ(NamesOwnProxy(std::string_view(c.list), c.port), c.ours);
    const std::string narrow(c.list);
    EXPECT_EQ(NamesOwnProxy(std::wstring(narrow.begin(), narrow.end()), c.port), c.ours);
  }
}

}  // namespace
}  // namespace proxy
