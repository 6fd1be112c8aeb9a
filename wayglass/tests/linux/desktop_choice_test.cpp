#include "desktop_choice.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

TEST(DesktopChoice, KdeAnywhereInTheListInAnyCaseMeansBoth) {
  EXPECT_EQ(ChooseDesktopBackends("KDE"), DesktopBackends::kKdeAndGnome);
  EXPECT_EQ(ChooseDesktopBackends("kde"), DesktopBackends::kKdeAndGnome);
  EXPECT_EQ(ChooseDesktopBackends("ubuntu:KDE"), DesktopBackends::kKdeAndGnome);
  EXPECT_EQ(ChooseDesktopBackends("KDE:X-Generic"), DesktopBackends::kKdeAndGnome);
}

TEST(DesktopChoice, EverythingElseIsGnome) {
  EXPECT_EQ(ChooseDesktopBackends(""), DesktopBackends::kGnome);
  EXPECT_EQ(ChooseDesktopBackends("GNOME"), DesktopBackends::kGnome);
  EXPECT_EQ(ChooseDesktopBackends("ubuntu:GNOME"), DesktopBackends::kGnome);
  EXPECT_EQ(ChooseDesktopBackends("XFCE"), DesktopBackends::kGnome);
  EXPECT_EQ(ChooseDesktopBackends("KDE5"), DesktopBackends::kGnome);
  EXPECT_EQ(ChooseDesktopBackends("X-KDE-ish"), DesktopBackends::kGnome);
}

}  // namespace
}  // namespace proxy
