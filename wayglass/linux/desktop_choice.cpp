// Which desktop's settings the app follows.
#include "desktop_choice.h"

#include <glib.h>

#include <string>

namespace proxy {

DesktopBackends ChooseDesktopBackends(std::string_view current_desktop) {
  size_t start = 0;
  while (start <= current_desktop.size()) {
    size_t end = current_desktop.find(':', start);
    if (end == std::string_view::npos) end = current_desktop.size();
    const std::string entry(current_desktop.substr(start, end - start));
    if (g_ascii_strcasecmp(entry.c_str(), "KDE") == 0) return DesktopBackends::kKdeAndGnome;
    start = end + 1;
  }
  return DesktopBackends::kGnome;
}

}  // namespace proxy
