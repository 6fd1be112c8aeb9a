// Which store the desktop's own proxy settings use.
#include "desktop_choice.h"

#include <glib.h>

#include <string>
#include <vector>

namespace proxy {
namespace {

bool HasEntry(std::string_view list, const std::vector<const char*>& names) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    const std::string entry(list.substr(start, end - start));
    for (const char* name : names) {
      if (g_ascii_strcasecmp(entry.c_str(), name) == 0) return true;
    }
    start = end + 1;
  }
  return false;
}

}  // namespace

DesktopStore ChooseDesktopStore(std::string_view current_desktop) {
  if (current_desktop.find("GNOME") != std::string_view::npos) return DesktopStore::kGnome;
  if (HasEntry(current_desktop, {"KDE", "plasma", "KDE-Plasma"})) return DesktopStore::kKde;
  if (HasEntry(current_desktop,
               {"Unity", "X-Cinnamon", "Cinnamon", "MATE", "Pantheon", "Budgie"})) {
    return DesktopStore::kGnome;
  }
  return DesktopStore::kNone;
}

}  // namespace proxy
