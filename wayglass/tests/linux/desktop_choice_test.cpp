#include "desktop_choice.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

// The desktops themselves are in the session test's table (GIO as the
// oracle); here the spellings around them.
TEST(DesktopChoice, SpellingsAndOrder) {
  const std::pair<const char*, DesktopStore> table[] = {
      {"XGNOME", DesktopStore::kGnome},  // glib-networking looks for the substring
      {"gnome", DesktopStore::kNone},    // ... in its letter case
      {"KDE:GNOME", DesktopStore::kGnome},  {"kde", DesktopStore::kKde},
      {"Plasma", DesktopStore::kKde},       {"ubuntu:KDE", DesktopStore::kKde},
      {"KDE5", DesktopStore::kNone},        {"X-KDE-ish", DesktopStore::kNone},
      {"x-cinnamon", DesktopStore::kGnome}, {"Unity:Unity7:ubuntu", DesktopStore::kGnome},
      {"XFCE:KDE", DesktopStore::kKde},     {":", DesktopStore::kNone},
  };
  for (const auto& [desktop, store] : table) {
    EXPECT_EQ(ChooseDesktopStore(desktop), store) << desktop;
  }
}

}  // namespace
}  // namespace proxy
