// The tests' entry: re-runs itself under dbus-run-session with a private HOME,
// XDG_CONFIG_HOME, XDG_RUNTIME_DIR (0700), XDG_CONFIG_DIRS and dconf, so that
// nothing touches the user's settings or bus. Built with
// WAYGLASS_WITHOUT_SCHEMAS, the data folders are empty (no GSettings schema).
#include <ftw.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int RemoveEntry(const char* path, const struct stat*, int, struct FTW*) { return g_remove(path); }

std::string MakeFolder(const std::string& session, const char* name) {
  const std::string path = session + "/" + name;
  g_mkdir_with_parents(path.c_str(), 0700);
  return path;
}

void SetPrivateEnvironment(const std::string& session) {
  g_setenv("WAYGLASS_TEST_SESSION", session.c_str(), TRUE);
  g_setenv("HOME", MakeFolder(session, "home").c_str(), TRUE);
  g_setenv("XDG_CONFIG_HOME", MakeFolder(session, "config").c_str(), TRUE);
  g_setenv("XDG_CONFIG_DIRS", MakeFolder(session, "xdg").c_str(), TRUE);
  g_setenv("XDG_CACHE_HOME", MakeFolder(session, "cache").c_str(), TRUE);
  g_setenv("XDG_RUNTIME_DIR", MakeFolder(session, "runtime").c_str(), TRUE);
  g_setenv("GSETTINGS_BACKEND", "dconf", TRUE);
  g_setenv("XDG_CURRENT_DESKTOP", "GNOME", TRUE);
  g_setenv("GIO_USE_PROXY_RESOLVER", "gnome", TRUE);
  g_unsetenv("DBUS_SESSION_BUS_ADDRESS");
  g_unsetenv("DISPLAY");
#ifdef WAYGLASS_WITHOUT_SCHEMAS
  const std::string empty = MakeFolder(session, "empty");
  g_setenv("GSETTINGS_SCHEMA_DIR", empty.c_str(), TRUE);
  g_setenv("XDG_DATA_DIRS", empty.c_str(), TRUE);
  g_setenv("XDG_DATA_HOME", empty.c_str(), TRUE);
#endif
}

// Runs this program again inside its own bus; its exit status.
int RunInPrivateSession(int argc, char** argv) {
  g_autoptr(GError) error = nullptr;
  g_autofree gchar* session = g_dir_make_tmp("wayglass-linux-XXXXXX", &error);
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  if (session == nullptr || self == nullptr) return 2;
  SetPrivateEnvironment(session);
  std::vector<gchar*> args = {const_cast<gchar*>("dbus-run-session"), const_cast<gchar*>("--"),
                              self};
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  args.push_back(nullptr);
  gint status = 0;
  const bool ran =
      g_spawn_sync(nullptr, args.data(), nullptr,
                   static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_CHILD_INHERITS_STDIN),
                   nullptr, nullptr, nullptr, nullptr, &status, &error);
  nftw(session, RemoveEntry, 16, FTW_DEPTH | FTW_PHYS);
  if (!ran) {
    std::fprintf(stderr, "dbus-run-session: %s\n", error->message);
    return 2;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 2;
}

bool ListsOnly(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (g_str_has_prefix(argv[i], "--gtest_list_tests")) return true;
  }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (g_getenv("WAYGLASS_TEST_SESSION") == nullptr && !ListsOnly(argc, argv)) {
    return RunInPrivateSession(argc, argv);
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
