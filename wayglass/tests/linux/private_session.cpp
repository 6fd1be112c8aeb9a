// The helpers of the tests that run in a private D-Bus session.
#include "private_session.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <array>

namespace proxy::testing {

std::string SessionDir() {
  const char* dir = g_getenv("WAYGLASS_TEST_SESSION");
  return dir ? dir : "";
}

std::string UserKioslaverc() { return SessionDir() + "/config/kioslaverc"; }
std::string SystemKioslaverc() { return SessionDir() + "/xdg/kioslaverc"; }

std::optional<std::string> RunProgram(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  g_autofree gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    return std::nullopt;
  }
  return std::string(out ? out : "");
}

bool IterateUntil(const std::function<bool()>& done, int milliseconds) {
  const gint64 end = g_get_monotonic_time() + gint64{milliseconds} * 1000;
  while (!done()) {
    if (g_get_monotonic_time() >= end) return false;
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return true;
}

void IterateFor(int milliseconds) {
  IterateUntil([] { return false; }, milliseconds);
}

std::vector<std::string> ResolverLookup(const char* uri) {
  g_autoptr(GError) error = nullptr;
  g_auto(GStrv) proxies =
      g_proxy_resolver_lookup(g_proxy_resolver_get_default(), uri, nullptr, &error);
  std::vector<std::string> list;
  for (gchar** proxy = proxies; proxy && *proxy; ++proxy) list.emplace_back(*proxy);
  return list;
}

void ResetDesktopSettings() {
  RunProgram({"gsettings", "reset-recursively", "org.gnome.system.proxy"});
  g_remove(UserKioslaverc().c_str());
  g_remove(SystemKioslaverc().c_str());
  IterateFor(50);
}

std::string ReadFile(const std::string& path) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  if (!g_file_get_contents(path.c_str(), &contents, &length, nullptr)) return "";
  return std::string(contents, length);
}

void WriteFile(const std::string& path, const std::string& text) {
  g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), nullptr);
}

}  // namespace proxy::testing
