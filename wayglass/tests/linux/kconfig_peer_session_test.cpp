// KDE's backend beside KConfig's own writer: kwriteconfig5 as the peer whose
// refusals we share and whose lock we honour (and it ours), kreadconfig5 as
// the reader.
#include <fcntl.h>
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "kconfig_lock_file.h"
#include "kde_proxy.h"
#include "kioslaverc_file.h"
#include "kioslaverc_text.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::ReadFile;
using testing::SystemKioslaverc;
using testing::UserKioslaverc;
using testing::WriteFile;

std::unique_ptr<DesktopProxy> NewKde(ConfigWriteOptions options = {}) {
  return CreateKdeProxy(KdeConfigFilesFromEnvironment(), std::move(options));
}

std::string KRead(const std::string& group, const std::string& key) {
  return testing::RunProgram(
             {"kreadconfig5", "--file", "kioslaverc", "--group", group, "--key", key})
      .value_or("<failed>");
}

std::vector<std::string> KWriteArguments(const std::string& group, const std::string& key,
                                         const std::string& value) {
  return {"kwriteconfig5", "--file", "kioslaverc", "--group", group, "--key", key, value};
}

bool Exists(const std::string& path) { return g_file_test(path.c_str(), G_FILE_TEST_EXISTS); }

std::vector<std::string> FolderEntries(const std::string& folder) {
  std::vector<std::string> names;
  g_autoptr(GDir) dir = g_dir_open(folder.c_str(), 0, nullptr);
  while (const gchar* name = dir ? g_dir_read_name(dir) : nullptr) names.emplace_back(name);
  std::sort(names.begin(), names.end());
  return names;
}

class KConfigPeer : public ::testing::Test {
 protected:
  void SetUp() override { testing::ResetDesktopSettings(); }
};

// The user's own file: what kwriteconfig5 refuses to write, we refuse too,
// leaving every byte; what it writes, we write, keeping the other locks.
TEST_F(KConfigPeer, UserFileLocksAreRefusedAsKwriteconfig5Does) {
  const struct {
    const char* text;
    bool refused;
  } table[] = {
      {"[Proxy Settings][$i]\nProxyType=0\n", true},
      {"[Proxy Settings]\nProxyType[$i]=0\n", true},
      {"[Proxy Settings]\nProxyType=0\n[Other]\n[$i]\n", true},
      {"[$i]\n[Proxy Settings]\nProxyType=0\n", true},
      {"[Proxy Settings]\nAuthMode[$i]=0\nProxyType=0\n", false},
      {"[Other][$i]\nA[$i]=1\n[Proxy Settings]\nProxyType=0\n", false},
      {"[Proxy Settings] [$i]\nProxyType=0\n", false},
  };
  for (const auto& row : table) {
    WriteFile(UserKioslaverc(), row.text);
    testing::RunProgram(KWriteArguments("Proxy Settings", "ProxyType", "1"));
    const bool kde_refused = ReadFile(UserKioslaverc()) == row.text;
    EXPECT_EQ(kde_refused, row.refused) << row.text;

    WriteFile(UserKioslaverc(), row.text);
    EXPECT_EQ(NewKde()->StartProxy(7890, {}), !row.refused) << row.text;
    const std::string after = ReadFile(UserKioslaverc());
    if (row.refused) {
      EXPECT_EQ(after, row.text);
    } else {
      EXPECT_EQ(KRead("Proxy Settings", "ProxyType"), "1\n") << row.text;
      if (std::string(row.text).find("AuthMode[$i]=0\n") != std::string::npos) {
        EXPECT_NE(after.find("AuthMode[$i]=0\n"), std::string::npos);
      }
    }
  }
}

// A system file's lock, with kreadconfig5 telling whether KDE would still
// read the user's file: where it would not, we answer false.
TEST_F(KConfigPeer, SystemFileLocksAsKdeReadsThem) {
  const char* table[] = {
      "[Proxy Settings][$i]\nProxyType=5\n",
      "[Cache]\n[$i]\n",  // a "[$i]" line after the first group
      "[Proxy Settings]\nProxyType[$i]=5\n",
      "[Proxy Settings]\nhttpProxy[$i]=http://corp 8080\n",
      "[Proxy Settings]\nAuthMode[$i]=0\n",
      "[Proxy Settings] [$i]\nProxyType=5\n",
      "[Proxy Settings][$i] # c\nProxyType=5\n",
  };
  for (const char* system : table) {
    WriteFile(SystemKioslaverc(), system);
    WriteFile(UserKioslaverc(), "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 7890\n");
    const bool kde_reads_user = KRead("Proxy Settings", "ProxyType") == "1\n" &&
                                KRead("Proxy Settings", "httpProxy") == "http://127.0.0.1 7890\n";
    WriteFile(UserKioslaverc(), "");
    EXPECT_EQ(NewKde()->StartProxy(7890, {}), kde_reads_user) << system;
    if (!kde_reads_user) {
      EXPECT_EQ(ReadFile(UserKioslaverc()), "") << system;
    }
  }
}

TEST_F(KConfigPeer, ReadOnlyFileIsRefusedAsKwriteconfig5Does) {
  // Root may write a 0444 file (kwriteconfig5 does): both run as nobody then.
  const bool as_root = geteuid() == 0;
  g_autofree gchar* folder = g_dir_make_tmp("wayglass-readonly-XXXXXX", nullptr);
  ASSERT_NE(folder, nullptr);
  const std::string file = std::string(folder) + "/kioslaverc";
  const std::string before = "[Proxy Settings]\nProxyType=0\n";
  WriteFile(file, before);
  g_chmod(file.c_str(), 0444);
  if (as_root) {
    ASSERT_EQ(chown(folder, 65534, 65534), 0);
    ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  }
  const std::string home = std::string("HOME=") + folder;
  const std::string config = std::string("XDG_CONFIG_HOME=") + folder;
  std::vector<std::string> kwrite = {"env", home, config};
  for (auto& arg : KWriteArguments("Proxy Settings", "ProxyType", "1")) kwrite.push_back(arg);
  if (as_root) {
    kwrite.insert(kwrite.begin(), {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"});
  }
  testing::RunProgram(kwrite);
  EXPECT_EQ(ReadFile(file), before) << "kwriteconfig5 wrote a read-only file";

  const auto ours = [&] {
    return UpdateConfigFile(file,
                            [](const std::string& text) {
                              return std::optional(SetProxyGroupKeys(text, {{"ProxyType", "1"}}));
                            })
        .empty();
  };
  if (as_root) {
    const pid_t child = fork();
    if (child == 0) {
      const bool dropped = setgroups(0, nullptr) == 0 && setresgid(65534, 65534, 65534) == 0 &&
                           setresuid(65534, 65534, 65534) == 0;
      _exit(!dropped ? 2 : ours() ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  } else {
    EXPECT_FALSE(ours());
  }
  EXPECT_EQ(ReadFile(file), before);
  EXPECT_FALSE(Exists(file + ".lock"));
  g_remove(file.c_str());
  g_rmdir(folder);
}

TEST_F(KConfigPeer, LinkIsWrittenThroughAndItsTargetWatched) {
  const std::string dots = testing::SessionDir() + "/dots";
  g_mkdir_with_parents((dots + "/sub").c_str(), 0700);
  const std::string target = dots + "/sub/kio.real";
  WriteFile(target, "[Proxy Settings]\nProxyType=0\n");
  ASSERT_EQ(symlink("../dots/link", UserKioslaverc().c_str()), 0);
  ASSERT_EQ(symlink("sub/kio.real", (dots + "/link").c_str()), 0);

  auto kde = NewKde();
  std::vector<DesktopProxySettings> seen;
  kde->Watch([&](const DesktopProxySettings& settings) { seen.push_back(settings); });
  ASSERT_TRUE(kde->StartProxy(7890, {}));
  EXPECT_TRUE(g_file_test(UserKioslaverc().c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_TRUE(g_file_test((dots + "/link").c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_EQ(KRead("Proxy Settings", "httpProxy"), "http://127.0.0.1 7890\n");
  EXPECT_NE(ReadFile(target).find("ProxyType=1\n"), std::string::npos);
  EXPECT_EQ(FolderEntries(dots + "/sub"), std::vector<std::string>{"kio.real"});

  // KDE's own write goes to the target too, and is seen.
  testing::IterateUntil([&] { return !seen.empty(); }, 3000);
  testing::IterateFor(600);
  seen.clear();
  ASSERT_TRUE(testing::RunProgram(KWriteArguments("Proxy Settings", "ProxyType", "0")));
  EXPECT_TRUE(testing::IterateUntil([&] { return !seen.empty(); }, 3000));
  ASSERT_FALSE(seen.empty());
  EXPECT_FALSE(seen.back().enabled);
  kde->Unwatch();

  // A link that leads nowhere is not replaced by a file of ours.
  g_remove(target.c_str());
  EXPECT_FALSE(kde->StartProxy(7890, {}));
  EXPECT_TRUE(g_file_test(UserKioslaverc().c_str(), G_FILE_TEST_IS_SYMLINK));
  EXPECT_FALSE(Exists(target));
  g_remove(UserKioslaverc().c_str());
  g_remove((dots + "/link").c_str());
}

// Someone else's lock, judged by us as kwriteconfig5 judges it: stale when it
// takes the lock at once, live when it waits.
TEST_F(KConfigPeer, StaleLocksAreThoseKwriteconfig5Breaks) {
  testing::RunningProgram sleeper({"sleep", "60"});
  ASSERT_TRUE(sleeper.running());
  const LockHolder self = ThisProcessHolder();
  const std::string live = std::to_string(sleeper.pid());
  const std::string here = self.machine_id;
  const auto content = [&](const std::string& pid, const std::string& name, const std::string& host,
                           const std::string& boot, const std::string& machine) {
    return pid + "\n" + name + "\n" + host + "\n" + machine + "\n" + boot + "\n";
  };
  const struct {
    const char* name;
    std::string text;
    int age_seconds;
  } table[] = {
      {"live, its program", content(live, "sleep", self.host, self.boot_id, here), 0},
      {"live, another program", content(live, "other", self.host, self.boot_id, here), 0},
      {"gone", content("999999", "sleep", self.host, self.boot_id, here), 0},
      {"this machine, another host name", content(live, "other", "elsewhere", self.boot_id, here),
       0},
      {"another machine, this host name", content("999999", "sleep", self.host, self.boot_id, "f"),
       0},
      {"another machine and host", content(live, "other", "elsewhere", self.boot_id, "f"), 0},
      {"another boot", content(live, "sleep", self.host, "0-boot", here), 0},
      {"no machine id, gone", content("999999", "sleep", self.host, "", ""), 0},
      {"three lines", live + "\nsleep\n" + self.host + "\n", 0},
      {"three lines, another host", live + "\nother\nelsewhere\n", 0},
      {"unreadable", "garbage", 0},
      {"empty", "", 0},
      {"old", content(live, "sleep", self.host, self.boot_id, here), 31},
  };
  const std::string lock = UserKioslaverc() + ".lock";
  for (const auto& row : table) {
    WriteFile(UserKioslaverc(), "[Cache]\nSize=1\n");
    WriteFile(lock, row.text);
    if (row.age_seconds > 0) {
      const time_t then = time(nullptr) - row.age_seconds;
      const struct timespec times[2] = {{then, 0}, {then, 0}};
      utimensat(AT_FDCWD, lock.c_str(), times, 0);
    }
    const bool ours = IsStaleLock(lock);
    const bool kde = testing::RunProgram({"timeout", "1.5", "kwriteconfig5", "--file", "kioslaverc",
                                          "--group", "Cache", "--key", "Size", "2"})
                         .has_value();
    EXPECT_EQ(ours, kde) << row.name;
    g_remove(lock.c_str());
  }
}

// Whether name is KConfig's temporary file beside kioslaverc
// ("kioslaverc.XXXXXX"), there from just before its rename.
bool IsKConfigTemporary(const std::string& name) {
  return name.size() == std::string("kioslaverc.XXXXXX").size() &&
         name.starts_with("kioslaverc.") && name != "kioslaverc.lock" &&
         !IsOwnTemporaryName("kioslaverc", name);
}

// kwriteconfig5 holds its lock while its rename is held back: our write waits
// for it and keeps its change.
TEST_F(KConfigPeer, KwriteconfigHoldingTheLockLosesNothing) {
  WriteFile(UserKioslaverc(), "[Cache]\nSize=1\n[Proxy Settings]\nProxyType=0\n");
  std::vector<std::string> slowed = {
      "strace",       "-f",        "-qq",
      "-o",           "/dev/null", "-e",
      "trace=rename", "-e",        "inject=rename:delay_enter=1500000"};
  for (auto& arg : KWriteArguments("Cache", "Size", "2")) slowed.push_back(arg);
  testing::RunningProgram kwrite(slowed);
  ASSERT_TRUE(kwrite.running());
  // Its new text is made (from the file before ours) once its temporary file is there.
  ASSERT_TRUE(testing::IterateUntil(
      [&] {
        return std::ranges::any_of(FolderEntries(testing::SessionDir() + "/config"),
                                   IsKConfigTemporary);
      },
      5000));
  ASSERT_TRUE(Exists(UserKioslaverc() + ".lock"));
  ASSERT_TRUE(NewKde()->StartProxy(7890, {}));
  kwrite.ReadUntil("<end>", 10000);
  EXPECT_EQ(KRead("Cache", "Size"), "2\n");
  EXPECT_EQ(KRead("Proxy Settings", "ProxyType"), "1\n");
  EXPECT_FALSE(Exists(UserKioslaverc() + ".lock"));
}

// Our lock, held across a slowed rename, makes kwriteconfig5 wait: it takes
// the lock as a live one (our process and program) and writes after us.
TEST_F(KConfigPeer, OurLockHoldsKwriteconfigBack) {
  WriteFile(UserKioslaverc(), "[Cache]\nSize=1\n[Proxy Settings]\nProxyType=0\n");
  std::optional<testing::RunningProgram> kwrite;
  std::string seen_during;
  ConfigWriteOptions options;
  options.calls.rename = [&](const char* from, const char* to) {
    kwrite.emplace(KWriteArguments("Cache", "Size", "2"));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    seen_during = ReadFile(UserKioslaverc());
    return std::rename(from, to);
  };
  ASSERT_TRUE(NewKde(options)->StartProxy(7890, {}));
  EXPECT_EQ(seen_during, "[Cache]\nSize=1\n[Proxy Settings]\nProxyType=0\n");
  ASSERT_TRUE(kwrite);
  kwrite->ReadUntil("<end>", 10000);
  EXPECT_EQ(KRead("Cache", "Size"), "2\n");
  EXPECT_EQ(KRead("Proxy Settings", "ProxyType"), "1\n");
}

// A process of ours killed before its rename leaves its lock and temporary
// file: KConfig takes the lock as stale, and our next write removes both.
TEST_F(KConfigPeer, KillBeforeTheRenameLeavesNothingForGood) {
  WriteFile(UserKioslaverc(), "[Proxy Settings]\nProxyType=0\n");
  const auto killed_write = [] {
    const pid_t child = fork();
    if (child == 0) {
      ConfigWriteOptions options;
      options.calls.rename = [](const char*, const char*) { return raise(SIGKILL); };
      UpdateConfigFile(
          UserKioslaverc(),
          [](const std::string&) {
            return std::optional<std::string>("[Proxy Settings]\nProxyType=9\n");
          },
          options);
      _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
  };
  const std::string config = testing::SessionDir() + "/config";
  const std::vector<std::string> left = {"kioslaverc", "kioslaverc.lock"};
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& name : FolderEntries(config)) {
      if (name == "kioslaverc.lock" || IsOwnTemporaryName("kioslaverc", name))
        names.push_back(name);
    }
    return names.size();
  };

  ASSERT_TRUE(killed_write());
  EXPECT_EQ(leftovers(), 2u);
  ASSERT_TRUE(testing::RunProgram({"timeout", "10", "kwriteconfig5", "--file", "kioslaverc",
                                   "--group", "Cache", "--key", "Size", "2"}))
      << "kwriteconfig5 waited on a dead process's lock";
  EXPECT_EQ(KRead("Cache", "Size"), "2\n");

  ASSERT_TRUE(killed_write());
  EXPECT_EQ(leftovers(), 2u);
  ASSERT_TRUE(NewKde()->StartProxy(7890, {}));
  EXPECT_EQ(leftovers(), 0u);
  EXPECT_EQ(FolderEntries(config), std::vector<std::string>{"kioslaverc"});
  EXPECT_EQ(KRead("Proxy Settings", "ProxyType"), "1\n");
  EXPECT_EQ(KRead("Cache", "Size"), "2\n");
}

TEST_F(KConfigPeer, CrlfFileKeepsItsLineEnds) {
  WriteFile(UserKioslaverc(),
            "[$Version]\r\nupdate_info=a.upd:b\r\n\r\n[Proxy Settings]\r\nProxyType=0\r\n"
            "NoProxyFor=x\r\n\r\n[Cache]\r\nSize=1\r\n");
  ASSERT_TRUE(NewKde()->StartProxy(7890, {"a.example"}));
  const std::string after = ReadFile(UserKioslaverc());
  for (size_t at = after.find('\n'); at != std::string::npos; at = after.find('\n', at + 1)) {
    EXPECT_TRUE(at > 0 && after[at - 1] == '\r') << "a bare \\n at " << at << " in " << after;
  }
  EXPECT_NE(after.find("\r\n\r\n[Cache]\r\nSize=1\r\n"), std::string::npos);
  EXPECT_EQ(KRead("Proxy Settings", "ProxyType"), "1\n");
  EXPECT_EQ(KRead("Proxy Settings", "httpsProxy"), "http://127.0.0.1 7890\n");
  EXPECT_EQ(KRead("Cache", "Size"), "1\n");
}

// A control character in a value (a CR in a bypass entry) reaches KDE as
// itself, escaped as KConfig's writer escapes it.
TEST_F(KConfigPeer, ControlCharactersReadBackAsWritten) {
  const std::string value = "a\rb\x01\x7f\tc d ";
  WriteFile(UserKioslaverc(), SetProxyGroupKeys("", {{"NoProxyFor", value}}));
  EXPECT_EQ(KRead("Proxy Settings", "NoProxyFor"), value + "\n");
  EXPECT_EQ(ReadProxyGroupKeys(ReadFile(UserKioslaverc())).at("NoProxyFor"), value);
  ASSERT_TRUE(testing::RunProgram(KWriteArguments("Proxy Settings", "NoProxyFor", value)));
  EXPECT_EQ(ReadFile(UserKioslaverc()), SetProxyGroupKeys("", {{"NoProxyFor", value}}));
}

}  // namespace
}  // namespace proxy
