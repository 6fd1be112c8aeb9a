// Our kioslaverc reader and writer against kreadconfig5 as the reference reader,
// over generated files made of the syntax's corners (headers with marks,
// escapes and junk, marked and localised keys, CRs, "[$e]" values). Entries
// for the reader's own locale ("Key[]=" in the C locale) are left out: KDE
// prefers them, we take no localised entry.
#include <glib.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

#include "kioslaverc_text.h"
#include "private_session.h"

namespace proxy {
namespace {

using testing::SystemKioslaverc;
using testing::UserKioslaverc;
using testing::WriteFile;

// WAYGLASS_DIFFERENTIAL_FILES and _SEED make a longer or another run.
int FileCount() {
  const char* count = g_getenv("WAYGLASS_DIFFERENTIAL_FILES");
  return count ? std::atoi(count) : 80;
}

unsigned Seed(unsigned test) {
  const char* seed = g_getenv("WAYGLASS_DIFFERENTIAL_SEED");
  return (seed ? static_cast<unsigned>(std::atoi(seed)) : 0u) * 3 + test;
}
const char* const kKeys[] = {"ProxyType", "NoProxyFor", "httpProxy"};

class Generator {
 public:
  explicit Generator(unsigned seed) : random_(seed) {}

  std::string File(const char* locked_value) {
    std::string text;
    const int lines = Pick(12) + 1;
    for (int i = 0; i < lines; ++i) text += Line(locked_value) + (Pick(4) == 0 ? "\r\n" : "\n");
    if (Pick(5) == 0) text.pop_back();  // no final newline
    return text;
  }

  // A value with the characters an escape must carry (no NUL: KDE's reader
  // ends a value there).
  std::string Value() {
    static const char* const kParts[] = {"a",    "1",    " ", "\\", "$", "$X", "\r", "\n", "\t",
                                         "\x01", "\x7f", ",", "[",  "]", "=",  "#",  ";"};
    std::string value;
    for (int i = Pick(6); i > 0; --i) value += Of(kParts);
    return value;
  }

 private:
  int Pick(int below) { return std::uniform_int_distribution<int>(0, below - 1)(random_); }

  template <size_t N>
  const char* Of(const char* const (&items)[N]) {
    return items[Pick(N)];
  }

  std::string Line(const char* locked_value) {
    static const char* const kHeaders[] = {"[Proxy Settings]",
                                           "[Proxy Settings][$i]",
                                           "[Proxy Settings][$e]",
                                           "[Proxy Settings] # n",
                                           "[Proxy\\x20Settings]",
                                           "[Proxy Settings\\x5d]",
                                           "[Other]",
                                           "[$i]",
                                           "[Proxy Settings",
                                           "[ Proxy Settings ]",
                                           "[Proxy Settings]]",
                                           "[Proxy Settings][Sub]",
                                           "[]",
                                           "[Proxy\\sSettings]",
                                           "[$Version]",
                                           "[Proxy Settings][]",
                                           " [Proxy Settings]\t",
                                           "[Proxy Settings] [$i]",
                                           "[Proxy Settings][$i]x",
                                           "[Other][$i]",
                                           "[Proxy Settings\\]",
                                           "[Proxy\\X20Settings]",
                                           "[Proxy Settings]\r[$i]",
                                           "[$i] x"};
    static const char* const kKeyForms[] = {
        "ProxyType",      "NoProxyFor",     "httpProxy",      "ProxyType[$e]", "ProxyType[$i]",
        "ProxyType[$d]",  "ProxyType[de]",  "ProxyType [$e]", "Proxy\\x54ype", "ProxyType[$ie]",
        "NoProxyFor[$e]", "httpProxy[$e]",  "ProxyType]",     "ProxyType[",    " ProxyType ",
        "ProxyType\t",    "httpProxy[$e]x", "NoProxyFor[a]b", "Proxy\rType",   "ProxyType[$e][de]"};
    static const char* const kSeparators[] = {"=", " = ", "\t=", "=="};
    static const char* const kValueParts[] = {
        "1",  "a",        " ",          "\\s", "\\t",  "\\x41", "\\x4",  "\\xZZ",    "\\q", "\\\\",
        "\\", "$WG_DIFF", "${WG_DIFF}", "$$",  "$(x)", "$",     "\\;",   ",",        "\r",  "#",
        "[",  "]",        "=",          "\t",  "\\r",  "\\n",   "\\x5d", "$WG_DIFFx"};
    static const char* const kOthers[] = {"", "# comment", "  ", "\r", "garbage", "=x"};
    switch (Pick(8)) {
      case 0:
      case 1: return Of(kHeaders);
      case 2: return Of(kOthers);
      default: {
        std::string line = std::string(Of(kKeyForms)) + Of(kSeparators);
        if (locked_value != nullptr) return line + locked_value;
        for (int i = Pick(5); i > 0; --i) line += Of(kValueParts);
        return line;
      }
    }
  }

  std::mt19937 random_;
};

std::string KRead(const char* key) {
  return testing::RunProgram(
             {"kreadconfig5", "--file", "kioslaverc", "--group", "Proxy Settings", "--key", key})
      .value_or("<failed>");
}

std::string Shown(const std::string& text) { return g_strescape(text.c_str(), nullptr); }

class KioslavercDifferential : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::ResetDesktopSettings();
    g_setenv("WG_DIFF", "from-env", TRUE);
  }
  void TearDown() override { g_unsetenv("WG_DIFF"); }
};

TEST_F(KioslavercDifferential, ReaderReadsWhatKreadconfig5Reads) {
  Generator generator(Seed(1));
  for (int n = 0; n < FileCount(); ++n) {
    const std::string text = generator.File(nullptr);
    WriteFile(UserKioslaverc(), text);
    const auto ours = ReadProxyGroupKeys(text);
    for (const char* key : kKeys) {
      const auto found = ours.find(key);
      const std::string value = found == ours.end() ? "" : found->second;
      EXPECT_EQ(KRead(key), value + "\n") << key << " in \"" << Shown(text) << "\"";
    }
  }
}

// A system file locks ProxyType when KDE no longer reads the user's value.
TEST_F(KioslavercDifferential, LocksAreWhereKreadconfig5StopsReadingTheUser) {
  Generator generator(Seed(2));
  for (int n = 0; n < FileCount(); ++n) {
    const std::string system = generator.File("5");
    WriteFile(SystemKioslaverc(), system);
    WriteFile(UserKioslaverc(), "[Proxy Settings]\nProxyType=user\n");
    const bool kde_reads_user = KRead("ProxyType") == "user\n";
    EXPECT_EQ(ProxyKeysLocked(system, {"ProxyType"}), !kde_reads_user)
        << "\"" << Shown(system) << "\"";
  }
}

TEST_F(KioslavercDifferential, WhatWeWriteKreadconfig5ReadsBack) {
  Generator generator(Seed(3));
  for (int n = 0; n < FileCount(); ++n) {
    const std::string text = generator.File(nullptr);
    const KeyValues values = {{"ProxyType", generator.Value()}, {"NoProxyFor", generator.Value()}};
    if (ProxyKeysLocked(text, KeysOf(values))) continue;
    const std::string written = SetProxyGroupKeys(text, values);
    WriteFile(UserKioslaverc(), written);
    for (const auto& [key, value] : values) {
      EXPECT_EQ(KRead(key.c_str()), value + "\n") << key << " in \"" << Shown(written) << "\"";
    }
  }
}

}  // namespace
}  // namespace proxy
