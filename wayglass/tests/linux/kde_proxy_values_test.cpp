#include "kde_proxy_values.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

TEST(KdeProxyValues, ManualKeysInKdesForm) {
  const KeyValues keys = KdeManualKeys(7890, {"10.*", "<local>"});
  const KeyValues expected = {{"ProxyType", "1"},
                              {"httpProxy", "http://127.0.0.1 7890"},
                              {"httpsProxy", "http://127.0.0.1 7890"},
                              {"ftpProxy", ""},
                              {"socksProxy", ""},
                              {"NoProxyFor", "localhost,127.0.0.0/8,::1,[::1],10.0.0.0/8"},
                              {"ReversedException", "false"}};
  EXPECT_EQ(keys, expected);
}

TEST(KdeProxyValues, ServerAddress) {
  EXPECT_EQ(KdeServerAddress("http://127.0.0.1 7890"), "127.0.0.1:7890");
  EXPECT_EQ(KdeServerAddress("http://127.0.0.1:7890"), "127.0.0.1:7890");
  EXPECT_EQ(KdeServerAddress("http://proxy.example:3128/"), "proxy.example:3128");
  EXPECT_EQ(KdeServerAddress("http://[::1] 7890"), "[::1]:7890");
  EXPECT_EQ(KdeServerAddress(""), "");
}

TEST(KdeProxyValues, SettingsFromKeys) {
  auto settings = KdeSettingsFromKeys({{"ProxyType", "1"},
                                       {"httpProxy", "http://127.0.0.1 7890"},
                                       {"NoProxyFor", "localhost, 10.0.0.0/8,,x"}});
  EXPECT_TRUE(settings.enabled);
  EXPECT_EQ(settings.server, "127.0.0.1:7890");
  EXPECT_EQ(settings.bypass, (std::vector<std::string>{"localhost", "10.0.0.0/8", "x"}));
  EXPECT_FALSE(settings.pac_url);
  EXPECT_FALSE(settings.auto_detect);

  settings = KdeSettingsFromKeys({{"ProxyType", "2"}, {"Proxy Config Script", "http://p/x.pac"}});
  EXPECT_FALSE(settings.enabled);
  EXPECT_EQ(settings.pac_url, std::optional<std::string>("http://p/x.pac"));

  settings = KdeSettingsFromKeys({{"ProxyType", "3"}, {"Proxy Config Script", "http://p/x.pac"}});
  EXPECT_TRUE(settings.auto_detect);
  EXPECT_FALSE(settings.pac_url);

  EXPECT_EQ(KdeSettingsFromKeys({{"ProxyType", "x1"}}), DesktopProxySettings{});
  EXPECT_EQ(KdeSettingsFromKeys({}), DesktopProxySettings{});
}

}  // namespace
}  // namespace proxy
