// GNOME's backend against real dconf in a private session, checked with GIO's
// own proxy resolver (it only computes for these URIs: no network I/O).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gnome_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::IterateUntil;
using testing::ResolverLookup;
using Proxies = std::vector<std::string>;

const Proxies kDirect = {"direct://"};

class GnomeSession : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDesktopSettings(); }

  // The resolver reads its settings after their change signals.
  static bool ResolvesTo(const char* uri, const Proxies& expected) {
    return IterateUntil([&] { return ResolverLookup(uri) == expected; }, 3000);
  }

  std::unique_ptr<DesktopProxy> gnome_ = CreateGnomeProxy();
};

TEST_F(GnomeSession, StartProxySendsTheWebToOurPortAndTheBypassDirect) {
  ASSERT_TRUE(gnome_->StartProxy(7890, {"10.*", "*.corp.example", "192.168.*", "<local>"}));
  const Proxies ours = {"http://127.0.0.1:7890"};
  EXPECT_TRUE(ResolvesTo("http://example.com/", ours));
  EXPECT_EQ(ResolverLookup("https://example.com/"), ours);
  for (const char* uri : {"http://localhost/", "http://127.0.0.1/", "http://[::1]/",
                          "http://10.1.2.3/", "http://a.corp.example/", "http://192.168.1.5/"}) {
    EXPECT_EQ(ResolverLookup(uri), kDirect) << uri;
  }

  const auto settings = gnome_->QueryProxy();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, "127.0.0.1:7890");
  EXPECT_EQ(settings->bypass,
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "10.0.0.0/8",
                                      "*.corp.example", "192.168.0.0/16"}));
  EXPECT_FALSE(settings->pac_url);
  EXPECT_TRUE(gnome_->IsOwnProxy(7890));
  EXPECT_FALSE(gnome_->IsOwnProxy(7891));
  EXPECT_EQ(testing::RunProgram({"gsettings", "get", "org.gnome.system.proxy.socks", "host"}),
            "''\n");
}

// dconf's own watcher, in another process, prints each change as its keys
// and one blank line.
TEST_F(GnomeSession, OneStartIsOneChangeForAnotherProcess) {
  testing::RunningProgram watch({"dconf", "watch", "/system/proxy/"});
  ASSERT_TRUE(watch.running());
  // A change of ours first, to know the watcher listens.
  for (const char* value : {"false", "true", "false"}) {
    testing::RunProgram({"gsettings", "set", "org.gnome.system.proxy", "use-same-proxy", value});
    if (watch.ReadUntil("use-same-proxy", 300).find("use-same-proxy") != std::string::npos) break;
  }
  const std::string before = watch.ReadUntil("\n\n", 1000);
  ASSERT_NE(before.find("use-same-proxy"), std::string::npos);

  ASSERT_TRUE(gnome_->StartProxy(7890, {"10.*"}));
  watch.ReadUntil("/system/proxy/mode", 3000);
  testing::IterateFor(500);
  const std::string after = watch.ReadUntil("<never>", 300).substr(before.size());
  size_t changes = 0;
  for (size_t at = after.find("\n\n"); at != std::string::npos; at = after.find("\n\n", at + 2)) {
    ++changes;
  }
  EXPECT_EQ(changes, 1u) << after;
  for (const char* key :
       {"/system/proxy/mode", "/system/proxy/http/host", "/system/proxy/http/port",
        "/system/proxy/https/host", "/system/proxy/ignore-hosts"}) {
    EXPECT_NE(after.find(key), std::string::npos) << key;
  }
}

TEST_F(GnomeSession, StopProxyWithAnotherPortChangesNothing) {
  ASSERT_TRUE(gnome_->StartProxy(7890, {}));
  EXPECT_FALSE(gnome_->StopProxy(7891));
  EXPECT_TRUE(ResolvesTo("http://example.com/", {"http://127.0.0.1:7890"}));
  EXPECT_TRUE(gnome_->QueryProxy()->enabled);
}

TEST_F(GnomeSession, StopProxyWithOursSwitchesToNone) {
  ASSERT_TRUE(gnome_->StartProxy(7890, {}));
  EXPECT_TRUE(ResolvesTo("http://example.com/", {"http://127.0.0.1:7890"}));
  EXPECT_TRUE(gnome_->StopProxy(7890));
  EXPECT_TRUE(ResolvesTo("http://example.com/", kDirect));
  EXPECT_EQ(testing::RunProgram({"gsettings", "get", "org.gnome.system.proxy", "mode"}),
            "'none'\n");
  const auto settings = gnome_->QueryProxy();
  EXPECT_FALSE(settings->enabled);
  EXPECT_EQ(settings->server, "127.0.0.1:7890");  // kept, as Windows keeps it
}

TEST_F(GnomeSession, QueryReadsWhatAnotherProcessWrote) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"org.gnome.system.proxy.http", "host", "proxy.example"},
           {"org.gnome.system.proxy.http", "port", "3128"},
           {"org.gnome.system.proxy", "ignore-hosts", "['a.example', '10.0.0.0/8']"},
           {"org.gnome.system.proxy", "mode", "manual"}}) {
    ASSERT_TRUE(testing::RunProgram({"gsettings", "set", args[0], args[1], args[2]}));
  }
  DesktopProxySettings expected;
  expected.enabled = true;
  expected.server = "proxy.example:3128";
  expected.bypass = {"a.example", "10.0.0.0/8"};
  EXPECT_TRUE(IterateUntil([&] { return gnome_->QueryProxy() == expected; }, 3000));
  EXPECT_FALSE(gnome_->IsOwnProxy(3128));
  EXPECT_FALSE(gnome_->StopProxy(3128));

  ASSERT_TRUE(testing::RunProgram({"gsettings", "set", "org.gnome.system.proxy", "mode", "auto"}));
  EXPECT_TRUE(IterateUntil([&] { return gnome_->QueryProxy()->auto_detect; }, 3000));
}

TEST_F(GnomeSession, PacStartsAndStopsOnlyForItsUrl) {
  const std::string url = "http://127.0.0.1:7890/proxy.pac";
  ASSERT_TRUE(gnome_->StartPac(url));
  auto settings = gnome_->QueryProxy();
  EXPECT_EQ(settings->pac_url, url);
  EXPECT_FALSE(settings->enabled);
  EXPECT_FALSE(settings->auto_detect);
  EXPECT_FALSE(gnome_->StopPac("http://127.0.0.1:7891/proxy.pac"));
  EXPECT_EQ(gnome_->QueryProxy()->pac_url, url);
  EXPECT_TRUE(gnome_->StopPac(url));
  EXPECT_FALSE(gnome_->QueryProxy()->pac_url);
  EXPECT_EQ(testing::RunProgram({"gsettings", "get", "org.gnome.system.proxy", "mode"}),
            "'none'\n");
}

TEST_F(GnomeSession, PortOutOfRangeSetsNothing) {
  EXPECT_FALSE(gnome_->StartProxy(70000, {}));
  EXPECT_FALSE(gnome_->StartProxy(0, {}));
  EXPECT_FALSE(gnome_->QueryProxy()->enabled);
}

}  // namespace
}  // namespace proxy
