// The helpers of the tests that run in a private D-Bus session.
#include "private_session.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <algorithm>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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

namespace {

gchar** ChangedEnvironment(const EnvironmentChanges& changes) {
  gchar** environment = g_get_environ();
  for (const auto& [name, value] : changes) {
    environment = value ? g_environ_setenv(environment, name.c_str(), value->c_str(), TRUE)
                        : g_environ_unsetenv(environment, name.c_str());
  }
  return environment;
}

}  // namespace

std::optional<std::string> RunProgramWith(const std::vector<std::string>& argv,
                                          const EnvironmentChanges& changes) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  g_auto(GStrv) environment = ChangedEnvironment(changes);
  g_autofree gchar* out = nullptr;
  gint status = 0;
  if (!g_spawn_sync(nullptr, args.data(), environment, G_SPAWN_SEARCH_PATH, nullptr, nullptr, &out,
                    nullptr, &status, nullptr)) {
    return std::nullopt;
  }
  return std::string(out ? out : "");
}

bool ChildRun::Passed() const {
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
         output.find("[  PASSED  ] 1 test.") != std::string::npos;
}

ChildRun RunChildTest(const std::string& name, const EnvironmentChanges& changes) {
  g_autofree gchar* self = g_file_read_link("/proc/self/exe", nullptr);
  const std::string filter = "--gtest_filter=Child.DISABLED_" + name;
  std::vector<gchar*> args = {self, const_cast<gchar*>(filter.c_str()),
                              const_cast<gchar*>("--gtest_also_run_disabled_tests"), nullptr};
  g_auto(GStrv) environment = ChangedEnvironment(changes);
  ChildRun run;
  g_autofree gchar* out = nullptr;
  g_spawn_sync(nullptr, args.data(), environment, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr,
               &run.status, nullptr);
  run.output = out ? out : "";
  return run;
}

std::string ResolveInProcess(const std::string& uri, const EnvironmentChanges& changes) {
  const auto out = RunProgramWith({WAYGLASS_GIO_RESOLVE, uri}, changes);
  if (!out || out->empty()) return "<failed>";
  return out->substr(0, out->find('\n'));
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

RunningProgram::RunningProgram(const std::vector<std::string>& argv) {
  std::vector<gchar*> args;
  for (const auto& arg : argv) args.push_back(const_cast<gchar*>(arg.c_str()));
  args.push_back(nullptr);
  GPid pid = 0;
  if (!g_spawn_async_with_pipes(
          nullptr, args.data(), nullptr,
          static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD), nullptr,
          nullptr, &pid, nullptr, &out_, nullptr, nullptr)) {
    return;
  }
  pid_ = pid;
  fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
}

RunningProgram::~RunningProgram() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  waitpid(pid_, nullptr, 0);
  close(out_);
}

const std::string& RunningProgram::ReadUntil(const std::string& text, int milliseconds) {
  const gint64 end = g_get_monotonic_time() + gint64{milliseconds} * 1000;
  while (pid_ > 0 && output_.find(text) == std::string::npos) {
    const gint64 left = (end - g_get_monotonic_time()) / 1000;
    if (left <= 0) break;
    pollfd poll_fd = {out_, POLLIN, 0};
    if (poll(&poll_fd, 1, static_cast<int>(std::min<gint64>(left, 50))) <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(out_, buffer, sizeof buffer);
    if (got == 0) break;  // the program ended
    if (got > 0) output_.append(buffer, static_cast<size_t>(got));
  }
  return output_;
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
