// The backend for the desktop the app runs on.
#include <glib.h>

#include "combined_proxy.h"
#include "desktop_choice.h"
#include "desktop_proxy.h"
#include "gnome_proxy.h"
#include "kde_proxy.h"

namespace proxy {

std::unique_ptr<DesktopProxy> CreateDesktopProxy() {
  const char* desktop = g_getenv("XDG_CURRENT_DESKTOP");
  if (ChooseDesktopBackends(desktop ? desktop : "") == DesktopBackends::kKdeAndGnome) {
    return CombineProxies(CreateKdeProxy(KdeConfigFilesFromEnvironment()), CreateGnomeProxy());
  }
  return CreateGnomeProxy();
}

}  // namespace proxy
