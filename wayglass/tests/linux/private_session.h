#ifndef WAYGLASS_TESTS_LINUX_PRIVATE_SESSION_H_
#define WAYGLASS_TESTS_LINUX_PRIVATE_SESSION_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace proxy::testing {

// The test's private folder (HOME, XDG_CONFIG_HOME, XDG_RUNTIME_DIR and the
// system config folder are inside it).
std::string SessionDir();
std::string UserKioslaverc();    // $XDG_CONFIG_HOME/kioslaverc
std::string SystemKioslaverc();  // in the only $XDG_CONFIG_DIRS folder

// Runs a program to its end; its standard output, or empty when it failed.
std::optional<std::string> RunProgram(const std::vector<std::string>& argv);

// Iterates the default main context until done() or the time is up.
bool IterateUntil(const std::function<bool()>& done, int milliseconds);
void IterateFor(int milliseconds);

// What GIO's own proxy resolver answers for uri ("direct://" or proxies).
std::vector<std::string> ResolverLookup(const char* uri);

// GNOME's proxy keys back to their defaults; no kioslaverc anywhere.
void ResetDesktopSettings();

// A program running beside the test (its output read with bounded waits);
// ended by its id when this goes.
class RunningProgram {
 public:
  explicit RunningProgram(const std::vector<std::string>& argv);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  bool running() const { return pid_ > 0; }
  int pid() const { return pid_; }
  // Reads until the output holds text or the time is up; the output so far.
  const std::string& ReadUntil(const std::string& text, int milliseconds);

 private:
  int pid_ = 0;
  int out_ = -1;
  std::string output_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, const std::string& text);

}  // namespace proxy::testing

#endif
