#include "bypass_patterns.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

struct Translation {
  const char* windows;
  const char* desktop;  // null: cannot be expressed
};

TEST(BypassPatterns, TranslatesWindowsForms) {
  const Translation table[] = {
      {"10.*", "10.0.0.0/8"},
      {"192.168.*", "192.168.0.0/16"},
      {"172.16.5.*", "172.16.5.0/24"},
      {"*.corp.example", "*.corp.example"},
      {"corp.example", "corp.example"},
      {"  intranet  ", "intranet"},
      {"10.1.2.3", "10.1.2.3"},
      {"192.168.0.0/16", "192.168.0.0/16"},
      {"fe80::/10", "fe80::/10"},
      {"<local>", nullptr},
      {"", nullptr},
      {"*", nullptr},
      {"*corp*", nullptr},
      {"10.*.1.1", nullptr},
      {"256.*", nullptr},
      {"01.*", nullptr},
      {"1.2.3.4.*", nullptr},
      {"a,b", nullptr},
  };
  for (const auto& row : table) {
    const auto desktop = TranslateBypassPattern(row.windows);
    if (row.desktop == nullptr) {
      EXPECT_FALSE(desktop.has_value()) << row.windows << " gave " << desktop.value_or("");
    } else {
      EXPECT_EQ(desktop, std::optional<std::string>(row.desktop)) << row.windows;
    }
  }
}

TEST(BypassPatterns, ListKeepsLoopbackFirstAndEachEntryOnce) {
  EXPECT_EQ(DesktopBypassList({}), (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1"}));
  EXPECT_EQ(DesktopBypassList({"<local>", "10.*", "localhost", "*.corp.example", "10.0.0.0/8"}),
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "10.0.0.0/8",
                                      "*.corp.example"}));
}

}  // namespace
}  // namespace proxy
