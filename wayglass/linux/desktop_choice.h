#ifndef WAYGLASS_LINUX_DESKTOP_CHOICE_H_
#define WAYGLASS_LINUX_DESKTOP_CHOICE_H_

#include <string_view>

namespace proxy {

// The store the desktop's own proxy settings use (wayglass/README.md's desktop table).
enum class DesktopStore {
  kNone,   // no proxy settings of the desktop's own: nothing is written
  kGnome,  // GNOME's settings (org.gnome.system.proxy)
  kKde,    // KDE's kioslaverc
};

// From XDG_CURRENT_DESKTOP (a ':' list): GNOME's when it holds "GNOME"
// anywhere (glib-networking's own rule for reading GNOME's settings); KDE's
// when an entry is "KDE", "plasma" or "KDE-Plasma" (any case); GNOME's for
// the desktops whose settings write GNOME's keys (Unity, Cinnamon, MATE,
// Pantheon, Budgie); none otherwise (XFCE, LXQt, empty, unset).
DesktopStore ChooseDesktopStore(std::string_view current_desktop);

}  // namespace proxy

#endif
