// Change events: one callback per change, whoever made it.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop_proxy.h"
#include "gnome_proxy.h"
#include "kde_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::IterateFor;
using testing::IterateUntil;

class Events : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDesktopSettings(); }

  void WatchWith(DesktopProxy& proxy) {
    proxy.Watch([this](const DesktopProxySettings& settings) { seen_.push_back(settings); });
  }

  // Waits for the first callback, then long enough for any later one.
  void WaitForCallbacks() {
    IterateUntil([this] { return !seen_.empty(); }, 3000);
    IterateFor(700);
  }

  std::vector<DesktopProxySettings> seen_;
};

TEST_F(Events, AnotherProcessesWriteGivesOneCallback) {
  auto gnome = CreateGnomeProxy();
  WatchWith(*gnome);
  ASSERT_TRUE(
      testing::RunProgram({"gsettings", "set", "org.gnome.system.proxy", "mode", "manual"}));
  WaitForCallbacks();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].enabled);
  EXPECT_EQ(seen_[0].server, "");  // no host stored yet
  EXPECT_EQ(seen_[0], gnome->QueryProxy());

  // The port alone changes nothing passed on while no host is stored.
  seen_.clear();
  ASSERT_TRUE(
      testing::RunProgram({"gsettings", "set", "org.gnome.system.proxy.http", "port", "3128"}));
  IterateFor(500);
  EXPECT_TRUE(seen_.empty());

  seen_.clear();
  ASSERT_TRUE(testing::RunProgram(
      {"gsettings", "set", "org.gnome.system.proxy.http", "host", "proxy.example"}));
  WaitForCallbacks();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].server, "proxy.example:3128");
}

// A settings page writes key after key, each a change of its own, from
// another process.
TEST_F(Events, ABurstOfSeparateWritesGivesOneCallback) {
  auto gnome = CreateGnomeProxy();
  WatchWith(*gnome);
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  // Beside this main loop, which takes each change as it comes.
  testing::RunningProgram child(
      {self, "--gtest_filter=Child.DISABLED_WriteKeyAfterKey", "--gtest_also_run_disabled_tests"});
  ASSERT_TRUE(IterateUntil([&] { return !seen_.empty(); }, 3000));
  IterateFor(700);
  EXPECT_NE(child.ReadUntil("[  PASSED  ] 1 test.", 3000).find("[  PASSED  ] 1 test."),
            std::string::npos);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_EQ(seen_[0].server, "proxy.example:3128");
  EXPECT_TRUE(seen_[0].enabled);
}

TEST(Child, DISABLED_WriteKeyAfterKey) {
  g_autoptr(GSettings) root = g_settings_new("org.gnome.system.proxy");
  g_autoptr(GSettings) http = g_settings_get_child(root, "http");
  g_settings_set_string(http, "host", "proxy.example");
  g_settings_sync();
  g_settings_set_int(http, "port", 3128);
  g_settings_sync();
  g_settings_set_string(root, "mode", "manual");
  g_settings_sync();
}

TEST_F(Events, OurStartProxyGivesOneCallback) {
  auto gnome = CreateGnomeProxy();
  WatchWith(*gnome);
  ASSERT_TRUE(gnome->StartProxy(7890, {"10.*"}));
  WaitForCallbacks();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].enabled);
  EXPECT_EQ(seen_[0].server, "127.0.0.1:7890");
  EXPECT_EQ(seen_[0].bypass.back(), "10.0.0.0/8");
}

TEST_F(Events, UnwatchStopsTheCallbacks) {
  auto gnome = CreateGnomeProxy();
  WatchWith(*gnome);
  gnome->Unwatch();
  ASSERT_TRUE(gnome->StartProxy(7890, {}));
  IterateFor(500);
  EXPECT_TRUE(seen_.empty());
}

TEST_F(Events, KioslavercRewriteGivesOneCallback) {
  testing::WriteFile(testing::UserKioslaverc(), "[Proxy Settings]\nProxyType=0\n");
  auto kde = CreateKdeProxy(KdeConfigFilesFromEnvironment());
  WatchWith(*kde);
  IterateFor(100);
  testing::WriteFile(testing::UserKioslaverc(),
                     "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.example 3128\n");
  WaitForCallbacks();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].enabled);
  EXPECT_EQ(seen_[0].server, "proxy.example:3128");

  seen_.clear();
  ASSERT_TRUE(kde->StopProxy(0));
  WaitForCallbacks();
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_FALSE(seen_[0].enabled);

  seen_.clear();
  kde->Unwatch();
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  IterateFor(500);
  EXPECT_TRUE(seen_.empty());
}

// GIO programs on KDE read KDE's file (through libproxy): GNOME's settings stay the user's.
TEST_F(Events, OnKdeOnlyKdesFileIsWrittenAndWatched) {
  g_setenv("XDG_CURRENT_DESKTOP", "KDE", TRUE);
  auto desktop = CreateDesktopProxy();
  WatchWith(*desktop);
  ASSERT_TRUE(desktop->StartProxy(7890, {}));
  WaitForCallbacks();
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
  ASSERT_EQ(seen_.size(), 1u);
  EXPECT_TRUE(seen_[0].enabled);
  EXPECT_FALSE(CreateGnomeProxy()->QueryProxy()->enabled);
  EXPECT_TRUE(CreateKdeProxy(KdeConfigFilesFromEnvironment())->IsOwnProxy(7890));
  EXPECT_EQ(testing::RunProgram({"dconf", "dump", "/system/proxy/"}), "");
}

}  // namespace
}  // namespace proxy
