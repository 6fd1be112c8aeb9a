// Without GNOME's schema (empty schema and data folders) nothing aborts.
#include <glib.h>
#include <gtest/gtest.h>

#include "desktop_proxy.h"
#include "gnome_proxy.h"
#include "private_session.h"

namespace proxy {
namespace {

TEST(NoSchema, GnomeAnswersFalseOrEmpty) {
  auto gnome = CreateGnomeProxy();
  EXPECT_FALSE(gnome->StartProxy(7890, {"10.*"}));
  EXPECT_FALSE(gnome->StopProxy(7890));
  EXPECT_FALSE(gnome->StopProxy(0));
  EXPECT_FALSE(gnome->QueryProxy());
  EXPECT_FALSE(gnome->IsOwnProxy(7890));
  EXPECT_FALSE(gnome->StartPac("http://127.0.0.1:7890/proxy.pac"));
  EXPECT_FALSE(gnome->StopPac("http://127.0.0.1:7890/proxy.pac"));
  int calls = 0;
  gnome->Watch([&](const DesktopProxySettings&) { ++calls; });
  testing::IterateFor(50);
  gnome->Unwatch();
  EXPECT_EQ(calls, 0);
}

TEST(NoSchema, DesktopProxyOnGnomeAnswersFalse) {
  auto desktop = CreateDesktopProxy();
  EXPECT_FALSE(desktop->StartProxy(7890, {}));
  EXPECT_FALSE(desktop->QueryProxy());
}

TEST(NoSchema, KdeNeedsNone) {
  g_setenv("XDG_CURRENT_DESKTOP", "KDE", TRUE);
  auto desktop = CreateDesktopProxy();
  EXPECT_TRUE(desktop->StartProxy(7890, {}));
  EXPECT_TRUE(desktop->QueryProxy()->enabled);
  EXPECT_TRUE(desktop->StopProxy(7890));
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
}

}  // namespace
}  // namespace proxy
