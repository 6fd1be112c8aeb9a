// GNOME's backend answers true only when the change is stored: each case in a
// process of its own (dconf reads its profile, and GIO picks its backend,
// once per process), with GIO's resolver as the oracle of what took effect.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "gnome_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::EnvironmentChanges;
using testing::RunProgram;

const char kPac[] = "http://127.0.0.1:7890/proxy.pac";

std::string Dump() { return RunProgram({"dconf", "dump", "/system/proxy/"}).value_or("<failed>"); }

void Set(const char* schema, const char* key, const char* value) {
  ASSERT_TRUE(RunProgram({"gsettings", "set", schema, key, value})) << key;
}

// A dconf profile: the user's database, then a system one that sets mode and
// locks the given keys, as an administrator's /etc/dconf/db does.
std::string LockingProfile(const std::string& name, const std::string& mode,
                           const std::string& locked) {
  const std::string dir = testing::SessionDir() + "/" + name;
  g_mkdir_with_parents((dir + "/db.d/locks").c_str(), 0700);
  testing::WriteFile(dir + "/db.d/00-proxy", "[system/proxy]\nmode='" + mode + "'\n");
  testing::WriteFile(dir + "/db.d/locks/proxy", locked + "\n");
  EXPECT_TRUE(RunProgram({"dconf", "compile", dir + "/db", dir + "/db.d"}));
  testing::WriteFile(dir + "/profile", "user-db:user\nfile-db:" + dir + "/db\n");
  return dir + "/profile";
}

class GnomeTruth : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDesktopSettings(); }
};

// One locked key drops dconf's whole change, and g_settings_apply cannot tell.
TEST_F(GnomeTruth, ALockOnModeOrOnOneHostKeyAnswersFalseAndWritesNothing) {
  const auto mode = LockingProfile("mode", "none", "/system/proxy/mode");
  EXPECT_TRUE(testing::RunChildTest("EveryWriteAnswersFalse", {{"DCONF_PROFILE", mode}}).Passed());
  EXPECT_EQ(Dump(), "");
  const auto host = LockingProfile("host", "none", "/system/proxy/https/host");
  EXPECT_TRUE(testing::RunChildTest("StartProxyAnswersFalse", {{"DCONF_PROFILE", host}}).Passed());
  EXPECT_EQ(Dump(), "");
}

// An administrator pins mode to manual: our proxy cannot be switched off.
TEST_F(GnomeTruth, ModeLockedOnManualStopProxyAnswersFalseAndTrafficStaysOurs) {
  Set("org.gnome.system.proxy.http", "host", "127.0.0.1");
  Set("org.gnome.system.proxy.http", "port", "7890");
  const auto profile = LockingProfile("manual", "manual", "/system/proxy/mode");
  const EnvironmentChanges locked = {{"DCONF_PROFILE", profile}};
  EXPECT_TRUE(testing::RunChildTest("EveryWriteAnswersFalse", locked).Passed());
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", locked), "http://127.0.0.1:7890");
}

TEST_F(GnomeTruth, NoSessionBusOrTheMemoryBackendAnswersFalseAndStoresNothing) {
  const EnvironmentChanges cases[] = {
      {{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus"}},
      {{"GSETTINGS_BACKEND", "memory"}},
  };
  for (const auto& changes : cases) {
    EXPECT_TRUE(testing::RunChildTest("EveryWriteAnswersFalse", changes).Passed())
        << changes[0].first;
    EXPECT_EQ(Dump(), "") << changes[0].first;
  }
}

// The user's login for their own proxy must not reach our port.
TEST_F(GnomeTruth, StartProxySwitchesTheProxyLoginOff) {
  Set("org.gnome.system.proxy.http", "host", "proxy.corp.example");
  Set("org.gnome.system.proxy.http", "port", "3128");
  Set("org.gnome.system.proxy.http", "use-authentication", "true");
  Set("org.gnome.system.proxy.http", "authentication-user", "alice");
  Set("org.gnome.system.proxy.http", "authentication-password", "s3cr3t");
  Set("org.gnome.system.proxy", "mode", "manual");
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", {}),
            "http://alice:s3cr3t@proxy.corp.example:3128");
  ASSERT_TRUE(CreateGnomeProxy()->StartProxy(7890, {}));
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", {}), "http://127.0.0.1:7890");
}

// Ours by the Windows rule over every server we write: the Windows string of
// the same two entries ("http=my-localhost:7890;https=127.0.0.1:7890") is ours.
TEST_F(GnomeTruth, OursWhenAnyServerWeWriteNamesOurPort) {
  Set("org.gnome.system.proxy.http", "host", "my-localhost");
  Set("org.gnome.system.proxy.http", "port", "7890");
  Set("org.gnome.system.proxy.https", "host", "127.0.0.1");
  Set("org.gnome.system.proxy.https", "port", "7890");
  Set("org.gnome.system.proxy", "mode", "manual");
  auto gnome = CreateGnomeProxy();
  EXPECT_TRUE(gnome->IsOwnProxy(7890));
  EXPECT_FALSE(gnome->IsOwnProxy(789));
  Set("org.gnome.system.proxy.https", "host", "my-localhost");
  EXPECT_TRUE(testing::IterateUntil([&] { return !gnome->IsOwnProxy(7890); }, 3000));
}

TEST(Child, DISABLED_StartProxyAnswersFalse) {
  auto gnome = CreateGnomeProxy();
  EXPECT_FALSE(gnome->StartProxy(7890, {"10.*"}));
  EXPECT_FALSE(gnome->HasSavedSettings());
}

TEST(Child, DISABLED_EveryWriteAnswersFalse) {
  auto gnome = CreateGnomeProxy();
  EXPECT_FALSE(gnome->StartProxy(7890, {"10.*"}));
  EXPECT_FALSE(gnome->StopProxy(7890));
  EXPECT_FALSE(gnome->StopProxy(0));
  EXPECT_FALSE(gnome->StartPac(kPac));
  EXPECT_FALSE(gnome->HasSavedSettings());
}

}  // namespace
}  // namespace proxy
