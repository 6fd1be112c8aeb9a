// wayglass/README.md's desktop table, row by row: StartProxy in a process
// with the variables that desktop's session sets, then which store holds it
// and what GIO's own resolver answers there (its default: glib-networking's
// GNOME resolver where XDG_CURRENT_DESKTOP holds "GNOME", libproxy elsewhere).
#include <gio/gio.h>
#include <gtest/gtest.h>

#include "desktop_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::EnvironmentChanges;

enum class Store { kNone, kGnome, kKde };

struct Desktop {
  const char* current_desktop;  // null: unset
  EnvironmentChanges session;   // what else its session sets
  bool answer;                  // StartProxy's answer
  Store store;
  const char* gio;  // GIO's resolver for http://example.com/ afterwards
};

const char kOurs[] = "http://127.0.0.1:7890";
const char kDirect[] = "direct://";

const Desktop kTable[] = {
    {"GNOME", {{"DESKTOP_SESSION", "gnome"}}, true, Store::kGnome, kOurs},
    {"ubuntu:GNOME", {{"DESKTOP_SESSION", "ubuntu"}}, true, Store::kGnome, kOurs},
    {"GNOME-Flashback:GNOME",
     {{"DESKTOP_SESSION", "gnome-flashback-metacity"}},
     true,
     Store::kGnome,
     kOurs},
    {"Budgie:GNOME", {{"DESKTOP_SESSION", "budgie-desktop"}}, true, Store::kGnome, kOurs},
    // Their settings write GNOME's keys, but GIO there asks libproxy, which
    // reads GNOME's keys only in a session it takes for GNOME's.
    {"Unity", {{"DESKTOP_SESSION", "ubuntu"}}, true, Store::kGnome, kDirect},
    {"X-Cinnamon", {{"DESKTOP_SESSION", "cinnamon"}}, true, Store::kGnome, kDirect},
    {"MATE", {{"DESKTOP_SESSION", "mate"}}, true, Store::kGnome, kOurs},
    {"Pantheon", {{"DESKTOP_SESSION", "pantheon"}}, true, Store::kGnome, kDirect},
    // Plasma 5 and 6 set KDE_FULL_SESSION; libproxy then reads kioslaverc.
    {"KDE", {{"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "5"}}, true, Store::kKde, kOurs},
    {"KDE", {{"KDE_FULL_SESSION", "true"}, {"KDE_SESSION_VERSION", "6"}}, true, Store::kKde, kOurs},
    {"plasma", {{"KDE_FULL_SESSION", "true"}}, true, Store::kKde, kOurs},
    {"KDE-Plasma", {{"KDE_FULL_SESSION", "true"}}, true, Store::kKde, kOurs},
    {"XFCE", {{"DESKTOP_SESSION", "xfce"}}, false, Store::kNone, kDirect},
    {"LXQt", {{"DESKTOP_SESSION", "lxqt"}}, false, Store::kNone, kDirect},
    {"", {}, false, Store::kNone, kDirect},
    {nullptr, {}, false, Store::kNone, kDirect},
};

EnvironmentChanges SessionOf(const Desktop& desktop) {
  EnvironmentChanges changes = {{"GIO_USE_PROXY_RESOLVER", std::nullopt},
                                {"DESKTOP_SESSION", std::nullopt},
                                {"KDE_FULL_SESSION", std::nullopt},
                                {"KDE_SESSION_VERSION", std::nullopt}};
  if (desktop.current_desktop != nullptr) {
    changes.emplace_back("XDG_CURRENT_DESKTOP", desktop.current_desktop);
  } else {
    changes.emplace_back("XDG_CURRENT_DESKTOP", std::nullopt);
  }
  changes.insert(changes.end(), desktop.session.begin(), desktop.session.end());
  return changes;
}

TEST(DesktopTable, EachDesktopsStoreAndWhatGioAnswersThere) {
  for (const auto& desktop : kTable) {
    testing::ResetDesktopSettings();
    const std::string name =
        std::string(desktop.current_desktop ? desktop.current_desktop : "(unset)") + " " +
        (desktop.session.empty()
             ? ""
             : desktop.session.back().first + "=" + desktop.session.back().second.value_or(""));
    EnvironmentChanges changes = SessionOf(desktop);
    changes.emplace_back("WAYGLASS_TEST_EXPECT", desktop.answer ? "true" : "false");
    EXPECT_TRUE(testing::RunChildTest("StartProxyAnswersAsExpected", changes).Passed()) << name;
    const std::string gnome = testing::RunProgram({"dconf", "dump", "/system/proxy/"}).value_or("");
    EXPECT_EQ(!gnome.empty(), desktop.store == Store::kGnome) << name;
    EXPECT_EQ(g_file_test(testing::UserKioslaverc().c_str(), G_FILE_TEST_EXISTS),
              desktop.store == Store::kKde)
        << name;
    EXPECT_EQ(testing::ResolveInProcess("http://example.com/", SessionOf(desktop)), desktop.gio)
        << name;
  }
  testing::ResetDesktopSettings();
}

// kioslaverc keeps no password key (KIO asks, or keeps logins in its own
// password store), but a login written into the server's URL is sent: the URL
// StartProxy writes replaces it.
TEST(DesktopTable, OnKdeALoginInTheProxyUrlDoesNotReachOurPort) {
  testing::ResetDesktopSettings();
  testing::WriteFile(testing::UserKioslaverc(),
                     "[Proxy Settings]\nProxyType=1\n"
                     "httpProxy=http://alice:s3cr3t@proxy.corp.example 3128\n");
  const Desktop kde = {"KDE", {{"KDE_FULL_SESSION", "true"}}, true, Store::kKde, kOurs};
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", SessionOf(kde)),
            "http://alice:s3cr3t@proxy.corp.example:3128");
  EnvironmentChanges changes = SessionOf(kde);
  changes.emplace_back("WAYGLASS_TEST_EXPECT", "true");
  EXPECT_TRUE(testing::RunChildTest("StartProxyAnswersAsExpected", changes).Passed());
  EXPECT_EQ(testing::ResolveInProcess("http://example.com/", SessionOf(kde)), kOurs);
  testing::ResetDesktopSettings();
}

// The translated bypass entries, read by each desktop's own reader: GIO's
// GNOME resolver, and libproxy's KDE reader.
TEST(DesktopTable, BypassEntriesGoDirectForEachDesktopsReader) {
  const Desktop desktops[] = {{"GNOME", {{"DESKTOP_SESSION", "gnome"}}, true, Store::kGnome, kOurs},
                              {"KDE", {{"KDE_FULL_SESSION", "true"}}, true, Store::kKde, kOurs}};
  for (const auto& desktop : desktops) {
    testing::ResetDesktopSettings();
    EnvironmentChanges changes = SessionOf(desktop);
    changes.emplace_back("WAYGLASS_TEST_EXPECT", "true");
    EXPECT_TRUE(testing::RunChildTest("StartProxyWithBypassEntries", changes).Passed());
    for (const char* uri : {"http://[2001:db8::1]/", "http://10.0.5.5/", "http://a.example/",
                            "http://b.example/", "http://[::1]/", "http://127.0.0.1/"}) {
      EXPECT_EQ(testing::ResolveInProcess(uri, SessionOf(desktop)), kDirect)
          << desktop.current_desktop << " " << uri;
    }
    EXPECT_EQ(testing::ResolveInProcess("http://10.1.0.1/", SessionOf(desktop)), kOurs)
        << desktop.current_desktop;
  }
  testing::ResetDesktopSettings();
}

TEST(Child, DISABLED_StartProxyWithBypassEntries) {
  EXPECT_TRUE(
      CreateDesktopProxy()->StartProxy(7890, {"[2001:db8::1]", "10.0.*.*", "a.example;b.example"}));
}

TEST(Child, DISABLED_StartProxyAnswersAsExpected) {
  const bool expected = g_strcmp0(g_getenv("WAYGLASS_TEST_EXPECT"), "true") == 0;
  EXPECT_EQ(CreateDesktopProxy()->StartProxy(7890, {}), expected);
}

}  // namespace
}  // namespace proxy
