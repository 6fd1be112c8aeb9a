// KDE's backend on a kioslaverc as KDE writes one, read back by KDE's own
// reader, with the reparse signal seen on the private session bus.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "kde_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::ReadFile;
using testing::SystemKioslaverc;
using testing::UserKioslaverc;

// The parts of the file around the proxy group's edited lines.
constexpr char kHead[] =
    "[$Version]\n"
    "update_info=kioslave.upd:change-proxy-strings-to-urls,kioslave.upd:remove-ua\n"
    "\n"
    "# written by hand\n"
    "[Cache]\n"
    "CacheDir[$e]=$HOME/.cache/kio\n"
    "\n"
    "[Proxy Settings]\n"
    "AuthMode=0\n";
constexpr char kTail[] =
    "\n"
    "[UserAgent]\n"
    "DefaultUserAgent[$e]=Mozilla/5.0 ($(uname -s))\n"
    "\n"
    "[Notification Messages]\n"
    "WarnOnLeaveSSLMode=true\n";

std::string KdeFile(const std::string& proxy_lines) { return kHead + proxy_lines + kTail; }

std::unique_ptr<DesktopProxy> NewKde() { return CreateKdeProxy(KdeConfigFilesFromEnvironment()); }

std::string KRead(const char* key) {
  const auto out = testing::RunProgram(
      {"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key});
  return out.value_or("<failed>");
}

class KdeSession : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDesktopSettings(); }
};

TEST_F(KdeSession, StartAndStopKeepEveryOtherByte) {
  testing::WriteFile(UserKioslaverc(),
                     KdeFile("NoProxyFor=old.example\nProxyType=0\nhttpProxy[$e]=\n"
                             "# inside the group\nProxy Config Script=\n"));
  auto kde = NewKde();
  ASSERT_TRUE(kde->StartProxy(7890, {"10.*", "<local>"}));
  EXPECT_EQ(ReadFile(UserKioslaverc()),
            KdeFile("NoProxyFor=localhost,127.0.0.0/8,::1,[::1],10.0.0.0/8\nProxyType=1\n"
                    "httpProxy=http://127.0.0.1 7890\n# inside the group\nProxy Config Script=\n"
                    "httpsProxy=http://127.0.0.1 7890\nftpProxy=\nsocksProxy=\n"
                    "ReversedException=false\n"));
  EXPECT_EQ(KRead("httpProxy"), "http://127.0.0.1 7890\n");
  EXPECT_EQ(KRead("httpsProxy"), "http://127.0.0.1 7890\n");
  EXPECT_EQ(KRead("ProxyType"), "1\n");
  EXPECT_EQ(KRead("NoProxyFor"), "localhost,127.0.0.0/8,::1,[::1],10.0.0.0/8\n");

  EXPECT_FALSE(kde->StopProxy(7891));
  ASSERT_TRUE(kde->StopProxy(7890));
  EXPECT_EQ(ReadFile(UserKioslaverc()),
            KdeFile("NoProxyFor=localhost,127.0.0.0/8,::1,[::1],10.0.0.0/8\nProxyType=0\n"
                    "httpProxy=http://127.0.0.1 7890\n# inside the group\nProxy Config Script=\n"
                    "httpsProxy=http://127.0.0.1 7890\nftpProxy=\nsocksProxy=\n"
                    "ReversedException=false\n"));
  EXPECT_EQ(KRead("ProxyType"), "0\n");
}

TEST_F(KdeSession, MissingFileIsMadeAndReadBack) {
  auto kde = NewKde();
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  EXPECT_EQ(KRead("httpProxy"), "http://127.0.0.1 7890\n");
  const auto settings = kde->QueryProxy();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, "127.0.0.1:7890");
  EXPECT_EQ(settings->bypass,
            (std::vector<std::string>{"localhost", "127.0.0.0/8", "::1", "[::1]"}));
  EXPECT_TRUE(kde->IsOwnProxy(7890));
  EXPECT_FALSE(kde->IsOwnProxy(7891));
}

TEST_F(KdeSession, PacStartsAndStopsOnlyForItsUrl) {
  auto kde = NewKde();
  const std::string url = "http://127.0.0.1:7890/proxy.pac";
  ASSERT_TRUE(kde->StartPac(url));
  EXPECT_EQ(KRead("ProxyType"), "2\n");
  EXPECT_EQ(KRead("Proxy Config Script"), url + "\n");
  EXPECT_EQ(kde->QueryProxy()->pac_url, url);
  EXPECT_FALSE(kde->StopPac("http://127.0.0.1:7891/proxy.pac"));
  EXPECT_TRUE(kde->StopPac(url));
  EXPECT_EQ(KRead("ProxyType"), "0\n");
}

TEST_F(KdeSession, LockedGroupAnswersFalseAndLeavesTheFileAlone) {
  const std::string before = KdeFile("ProxyType=0\n");
  testing::WriteFile(UserKioslaverc(), before);
  testing::WriteFile(SystemKioslaverc(), "[Proxy Settings][$i]\nProxyType=0\n");
  auto kde = NewKde();
  EXPECT_FALSE(kde->StartProxy(7890, {}));
  EXPECT_FALSE(kde->StartPac("http://127.0.0.1:7890/proxy.pac"));
  EXPECT_FALSE(kde->StopProxy(0));
  EXPECT_EQ(ReadFile(UserKioslaverc()), before);
}

// A second connection to the session bus, subscribed to KIO's signal.
class SignalWatcher {
 public:
  SignalWatcher() {
    g_autofree gchar* address =
        g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    bus_ = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    if (bus_ == nullptr) return;
    subscription_ = g_dbus_connection_signal_subscribe(
        bus_, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration", "/KIO/Scheduler",
        nullptr, G_DBUS_SIGNAL_FLAGS_NONE, &SignalWatcher::OnSignal, this, nullptr);
    // A round trip: the bus has the match rule before the signal comes.
    g_autoptr(GVariant) reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "GetId",
        nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, 3000, nullptr, nullptr);
  }
  ~SignalWatcher() {
    if (bus_ == nullptr) return;
    g_dbus_connection_signal_unsubscribe(bus_, subscription_);
    g_object_unref(bus_);
  }
  bool connected() const { return bus_ != nullptr; }
  const std::vector<std::string>& arguments() const { return arguments_; }

 private:
  static void OnSignal(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*,
                       GVariant* parameters, gpointer self) {
    const gchar* text = "<not (s)>";
    if (g_variant_is_of_type(parameters, G_VARIANT_TYPE("(s)"))) {
      g_variant_get(parameters, "(&s)", &text);
    }
    static_cast<SignalWatcher*>(self)->arguments_.emplace_back(text);
  }

  GDBusConnection* bus_ = nullptr;
  guint subscription_ = 0;
  std::vector<std::string> arguments_;
};

TEST_F(KdeSession, ReparseSignalIsSeenOnTheSessionBus) {
  SignalWatcher watcher;
  ASSERT_TRUE(watcher.connected());
  auto kde = NewKde();
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  EXPECT_TRUE(testing::IterateUntil([&] { return !watcher.arguments().empty(); }, 3000));
  EXPECT_EQ(watcher.arguments(), (std::vector<std::string>{""}));
}

}  // namespace
}  // namespace proxy
