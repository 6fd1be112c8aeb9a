#ifndef WAYGLASS_LINUX_DESKTOP_CHOICE_H_
#define WAYGLASS_LINUX_DESKTOP_CHOICE_H_

#include <string_view>

namespace proxy {

enum class DesktopBackends {
  kGnome,        // GNOME's settings only
  kKdeAndGnome,  // KDE's file first, GNOME's settings beside it (GIO programs on KDE read them)
};

// From XDG_CURRENT_DESKTOP (a ':' list, any letter case): KDE when an entry is
// "KDE", GNOME otherwise (also when unset).
DesktopBackends ChooseDesktopBackends(std::string_view current_desktop);

}  // namespace proxy

#endif
