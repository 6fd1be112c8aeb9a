// The session-bus signal after a kioslaverc change.
#include "kio_reparse_signal.h"

#include <gio/gio.h>

namespace proxy {

void SendKioReparseSignal() {
  g_autoptr(GError) error = nullptr;
  g_autoptr(GDBusConnection) bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) return;
  if (!g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                     "reparseSlaveConfiguration", g_variant_new("(s)", ""),
                                     &error)) {
    return;
  }
  // Out before the app may exit.
  g_dbus_connection_flush_sync(bus, nullptr, nullptr);
}

}  // namespace proxy
