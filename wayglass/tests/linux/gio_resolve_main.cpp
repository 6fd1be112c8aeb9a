// wayglass_gio_resolve URI...: what GIO's default proxy resolver answers for
// each URI in this process's environment, one line each, proxies separated
// by blanks. The oracle of the session tests for a desktop's variables.
#include <gio/gio.h>

#include <cstdio>

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    g_autoptr(GError) error = nullptr;
    g_auto(GStrv) proxies =
        g_proxy_resolver_lookup(g_proxy_resolver_get_default(), argv[i], nullptr, &error);
    for (gchar** proxy = proxies; proxy && *proxy; ++proxy) {
      std::printf("%s%s", proxy == proxies ? "" : " ", *proxy);
    }
    std::printf(error ? "error\n" : "\n");
  }
  return 0;
}
