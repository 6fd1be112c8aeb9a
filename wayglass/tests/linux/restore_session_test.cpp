// The user's own settings come back after StartProxy, also when the process
// that started our proxy was killed: a corporate-style proxy, StartProxy in a
// child that then dies by SIGKILL, StopProxy with restore from this process.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "desktop_proxy.h"
#include "gnome_proxy.h"
#include "kde_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::ReadFile;
using testing::RunProgram;
using testing::UserKioslaverc;

std::string Dump() { return RunProgram({"dconf", "dump", "/system/proxy/"}).value_or("<failed>"); }

std::string SavedFile(const char* name) {
  return testing::SessionDir() + "/home/.local/state/wayglass/" + name + ".saved";
}

bool KilledChild(const std::string& name, const char* desktop) {
  const auto run = testing::RunChildTest(name, {{"XDG_CURRENT_DESKTOP", desktop}});
  return WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL;
}

void SetCorporateGnomeProxy() {
  const std::vector<std::vector<std::string>> keys = {
      {"org.gnome.system.proxy", "ignore-hosts", "['localhost', '*.corp.example', '10.0.0.0/8']"},
      {"org.gnome.system.proxy.http", "host", "proxy.corp.example"},
      {"org.gnome.system.proxy.http", "port", "3128"},
      {"org.gnome.system.proxy.http", "use-authentication", "true"},
      {"org.gnome.system.proxy.http", "authentication-user", "alice"},
      {"org.gnome.system.proxy.https", "host", "proxy.corp.example"},
      {"org.gnome.system.proxy.https", "port", "3129"},
      {"org.gnome.system.proxy.ftp", "host", "ftp-proxy.corp.example"},
      {"org.gnome.system.proxy.ftp", "port", "2121"},
      {"org.gnome.system.proxy.socks", "host", "socks.corp.example"},
      {"org.gnome.system.proxy.socks", "port", "1080"},
      {"org.gnome.system.proxy", "mode", "manual"}};
  for (const auto& key : keys)
    ASSERT_TRUE(RunProgram({"gsettings", "set", key[0], key[1], key[2]}));
}

class Restore : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetDesktopSettings();
    g_remove(SavedFile("gnome-proxy").c_str());
    g_remove(SavedFile("kde-proxy").c_str());
  }
};

TEST_F(Restore, GnomeEveryValueBackAfterTheStartingProcessWasKilled) {
  SetCorporateGnomeProxy();
  const std::string before = Dump();
  ASSERT_TRUE(KilledChild("StartProxyThenDie", "GNOME"));
  EXPECT_NE(Dump(), before);
  GStatBuf status;
  ASSERT_EQ(g_stat(SavedFile("gnome-proxy").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0600u);

  auto gnome = CreateGnomeProxy();
  EXPECT_TRUE(gnome->HasSavedSettings());
  EXPECT_FALSE(gnome->RestoreProxy(7891));  // not ours for that port: nothing changes
  ASSERT_TRUE(gnome->RestoreProxy(7890));
  EXPECT_EQ(Dump(), before);
  EXPECT_FALSE(gnome->HasSavedSettings());
  EXPECT_FALSE(gnome->RestoreProxy(0));  // nothing saved any more
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", {}),
            "http://alice:@proxy.corp.example:3128");
}

TEST_F(Restore, GnomeASecondStartOverOursKeepsTheFirstRecord) {
  SetCorporateGnomeProxy();
  const std::string before = Dump();
  auto gnome = CreateGnomeProxy();
  ASSERT_TRUE(gnome->StartProxy(7890, {}));
  ASSERT_TRUE(gnome->StartProxy(7891, {"10.*"}));
  EXPECT_FALSE(gnome->RestoreProxy(7890));
  ASSERT_TRUE(gnome->RestoreProxy(7891));
  EXPECT_EQ(Dump(), before);
}

TEST_F(Restore, GnomeDefaultsComeBackAsDefaults) {
  auto gnome = CreateGnomeProxy();
  ASSERT_TRUE(gnome->StartProxy(7890, {}));
  ASSERT_TRUE(gnome->RestoreProxy(7890));
  EXPECT_EQ(Dump(), "");
}

// A record that cannot be read is reported (false), never applied in part.
TEST_F(Restore, GnomeDamagedRecordChangesNothing) {
  SetCorporateGnomeProxy();
  auto gnome = CreateGnomeProxy();
  ASSERT_TRUE(gnome->StartProxy(7890, {}));
  const std::string ours = Dump();
  const std::string record = ReadFile(SavedFile("gnome-proxy"));
  for (const std::string damaged :
       {record.substr(0, record.size() / 2), record.substr(0, record.size() - 4) + "x\nend\n",
        std::string("garbage")}) {
    testing::WriteFile(SavedFile("gnome-proxy"), damaged);
    EXPECT_TRUE(gnome->HasSavedSettings());
    EXPECT_FALSE(gnome->RestoreProxy(7890)) << damaged;
    EXPECT_EQ(Dump(), ours);
  }
  EXPECT_TRUE(gnome->StopProxy(7890));
}

constexpr char kCorporateKioslaverc[] =
    "[$Version]\n"
    "update_info=kioslave.upd:change-proxy-strings-to-urls\n"
    "\n"
    "[Proxy Settings]\n"
    "AuthMode=0\n"
    "NoProxyFor=.corp.example,10.0.0.0/8\n"
    "Proxy Config Script=\n"
    "ProxyType=1\n"
    "ftpProxy=http://ftp-proxy.corp.example 2121\n"
    "httpProxy=http://proxy.corp.example 3128\n"
    "httpsProxy[$e]=http://proxy.corp.example 3129\n"
    "socksProxy=socks://socks.corp.example 1080\n"
    "\n"
    "[UserAgent]\n"
    "DefaultUserAgent[$e]=Mozilla/5.0 ($(uname -s))\n";

std::unique_ptr<DesktopProxy> NewKde() { return CreateKdeProxy(KdeConfigFilesFromEnvironment()); }

TEST_F(Restore, KdeByteForByteAfterTheStartingProcessWasKilled) {
  testing::WriteFile(UserKioslaverc(), kCorporateKioslaverc);
  ASSERT_TRUE(KilledChild("StartProxyThenDie", "KDE"));
  EXPECT_NE(ReadFile(UserKioslaverc()), kCorporateKioslaverc);
  auto kde = NewKde();
  EXPECT_TRUE(kde->HasSavedSettings());
  ASSERT_TRUE(kde->RestoreProxy(7890));
  EXPECT_EQ(ReadFile(UserKioslaverc()), kCorporateKioslaverc);
  EXPECT_FALSE(kde->HasSavedSettings());
}

// Changed elsewhere since: only the keys we wrote go back, the rest stays.
TEST_F(Restore, KdeChangedMeanwhileGetsItsProxyKeysBack) {
  testing::WriteFile(UserKioslaverc(), kCorporateKioslaverc);
  auto kde = NewKde();
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  testing::WriteFile(UserKioslaverc(), ReadFile(UserKioslaverc()) + "\n[Cache]\nCacheDir=/x\n");
  ASSERT_TRUE(kde->RestoreProxy(7890));
  const auto settings = kde->QueryProxy();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, "proxy.corp.example:3128");
  EXPECT_EQ(settings->bypass, (std::vector<std::string>{".corp.example", "10.0.0.0/8"}));
  EXPECT_NE(ReadFile(UserKioslaverc()).find("[Cache]\nCacheDir=/x\n"), std::string::npos);
}

TEST_F(Restore, KdeFileThatDidNotExistIsRemovedAgain) {
  auto kde = NewKde();
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  ASSERT_TRUE(kde->RestoreProxy(7890));
  EXPECT_FALSE(g_file_test(UserKioslaverc().c_str(), G_FILE_TEST_EXISTS));
}

TEST(Child, DISABLED_StartProxyThenDie) {
  ASSERT_TRUE(CreateDesktopProxy()->StartProxy(7890, {"10.*"}));
  raise(SIGKILL);
}

}  // namespace
}  // namespace proxy
