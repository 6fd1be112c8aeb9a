#include "kioslaverc_text.h"

#include <gtest/gtest.h>

namespace proxy {
namespace {

struct Edit {
  const char* name;
  const char* before;
  KeyValues values;
  const char* after;
};

TEST(KioslavercText, SetsOnlyTheGroupsKeys) {
  const Edit table[] = {
      {"empty file gets the group", "", {{"ProxyType", "1"}}, "[Proxy Settings]\nProxyType=1\n"},
      {"group added after the others, one blank line between",
       "[Cache]\nSize=1",
       {{"ProxyType", "1"}},
       "[Cache]\nSize=1\n\n[Proxy Settings]\nProxyType=1\n"},
      {"existing key replaced in place, others kept",
       "# c\n[Proxy Settings]\nA=1\nProxyType=0\nB=2\n",
       {{"ProxyType", "1"}},
       "# c\n[Proxy Settings]\nA=1\nProxyType=1\nB=2\n"},
      {"marked key loses its mark, spaces around = tolerated",
       "[Proxy Settings]\nhttpProxy[$e] = $X\n",
       {{"httpProxy", "http://127.0.0.1 7890"}},
       "[Proxy Settings]\nhttpProxy=http://127.0.0.1 7890\n"},
      {"deleted key written again",
       "[Proxy Settings]\nProxyType[$d]=\n",
       {{"ProxyType", "1"}},
       "[Proxy Settings]\nProxyType=1\n"},
      {"localised key left alone",
       "[Proxy Settings]\nNoProxyFor[de]=x\n",
       {{"NoProxyFor", "y"}},
       "[Proxy Settings]\nNoProxyFor[de]=x\nNoProxyFor=y\n"},
      {"locked lines keep their mark",
       "[Proxy Settings]\nAuthMode[$i]=0\nProxyType[$i]=0\n",
       {{"ProxyType", "1"}},
       "[Proxy Settings]\nAuthMode[$i]=0\nProxyType[$i]=0\nProxyType=1\n"},
      {"missing key after the group's last entry, not after its blank lines",
       "[Proxy Settings]\nA=1\n\n[UserAgent]\nU=2\n",
       {{"ProxyType", "2"}, {"Proxy Config Script", "http://p/x.pac"}},
       "[Proxy Settings]\nA=1\nProxyType=2\nProxy Config Script=http://p/x.pac\n\n[UserAgent]\nU=2"
       "\n"},
      {"same key in another group untouched",
       "[Other]\nProxyType=5\n[Proxy Settings]\nProxyType=0\n",
       {{"ProxyType", "1"}},
       "[Other]\nProxyType=5\n[Proxy Settings]\nProxyType=1\n"},
      {"subgroup is another group",
       "[Proxy Settings][Sub]\nProxyType=5\n",
       {{"ProxyType", "1"}},
       "[Proxy Settings][Sub]\nProxyType=5\n\n[Proxy Settings]\nProxyType=1\n"},
      {"no final newline kept elsewhere; last line of group gets one",
       "[Proxy Settings]\nProxyType=0",
       {{"ProxyType", "1"}},
       "[Proxy Settings]\nProxyType=1\n"},
      {"CRLF: every line keeps its \\r, added lines end as the file's",
       "[$Version]\r\nupdate_info=a.upd:b\r\n[Proxy Settings]\r\nProxyType=0\r\n",
       {{"ProxyType", "3"}, {"httpProxy", "h"}},
       "[$Version]\r\nupdate_info=a.upd:b\r\n[Proxy Settings]\r\nProxyType=3\r\nhttpProxy=h\r\n"},
      {"CRLF: a new group too",
       "[Cache]\r\nSize=1\r\n",
       {{"ProxyType", "1"}},
       "[Cache]\r\nSize=1\r\n\r\n[Proxy Settings]\r\nProxyType=1\r\n"},
      {"values escaped as KConfig writes them: control characters too",
       "[Proxy Settings]\n",
       {{"A", " a\\b "}, {"B", ""}, {"C", "a\rb\x01\x7f\tc\n"}},
       "[Proxy Settings]\nA=\\sa\\\\b\\s\nB=\nC=a\\rb\\x01\\x7f\\tc\\n\n"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(SetProxyGroupKeys(row.before, row.values), row.after) << row.name;
  }
}

// Each header as kreadconfig5 reads it: whether its group is ours.
TEST(KioslavercText, HeadersReadAsKdeReadsThem) {
  const struct {
    const char* header;
    bool ours;
  } table[] = {
      {"[Proxy Settings]", true},          {"  [Proxy Settings]\t", true},
      {"[Proxy Settings] # note", true},   {"[Proxy Settings]x[y]", true},
      {"[Proxy Settings]]", true},         {"[Proxy Settings][$i]", true},
      {"[Proxy Settings] [$i]", true},     {"[Proxy\\x20Settings]", true},
      {"[Proxy\\sSettings]", true},        {"[Proxy Settings\\]", true},
      {"[Proxy Settings][$e]", false},     {"[Proxy Settings][$i] # note", false},
      {"[Proxy Settings][$i][$i]", false}, {"[Proxy Settings][]", false},
      {"[ Proxy Settings ]", false},       {"[Proxy Settings\\x5d]", false},
      {"[Proxy\\X20Settings]", false},     {"[Proxy\\xZZ Settings]", false},
  };
  for (const auto& row : table) {
    const std::string text = std::string("[Other]\nProxyType=9\n") + row.header + "\nProxyType=1\n";
    const auto keys = ReadProxyGroupKeys(text);
    EXPECT_EQ(keys.contains("ProxyType"), row.ours) << row.header;
  }
  // An invalid header is skipped: the lines after it stay in the group before.
  EXPECT_EQ(ReadProxyGroupKeys("[Proxy Settings]\n[Other\nProxyType=2\n").at("ProxyType"), "2");
}

TEST(KioslavercText, ReadsTheGroupsKeys) {
  const auto keys = ReadProxyGroupKeys(
      "[$Version]\nupdate_info=x\n[Proxy Settings]\nProxyType = 1\nhttpProxy[$e]=http://h 1\n"
      "NoProxyFor[de]=no\nNoProxyFor=a,b\n# ProxyType=9\nA=\\sx\\\\\n[Other]\nProxyType=7\n"
      "[Proxy Settings]\nhttpsProxy=http://h 2\nB=a\rb\r\nC=1\\qz\\x4gz\\x41\\\n"
      "Proxy\\x20Config\\x20Script=x\nD=1\nD[$d]=\nE[$i]=1\nE=2\nKey [$e]=no\n");
  const std::map<std::string, std::string> expected = {
      {"ProxyType", "1"}, {"httpProxy", "http://h 1"},  {"NoProxyFor", "a,b"},
      {"A", " x\\"},      {"httpsProxy", "http://h 2"}, {"B", "ab"},
      {"C", "1\\zxzA"},   {"Proxy Config Script", "x"}, {"E", "1"},
      {"Key ", "no"}};
  EXPECT_EQ(keys, expected);

  // Below a "[$i]" header a key's first line wins (kreadconfig5's readings).
  const struct {
    const char* text;
    const char* value;
  } pinned[] = {
      {"[$i]\n[Proxy Settings]\nA=1\nA=2\n", "1"},
      {"[Proxy Settings]\nA=1\nA=2\n[$i]\n", "2"},
      {"[Proxy Settings]\nA=1\n[$i]\n[Proxy Settings]\nA=2\n", "2"},
      {"[Proxy Settings][$i]\nA=1\n[Proxy Settings]\nA=2\n", "1"},
      {"[Proxy Settings][$i]\n[Proxy\\x20Settings]\nA=1\nA=2\n", "2"},
      {"[Proxy Settings]\nA=1\n[Proxy Settings][$i]\nA=2\nA=3\n", "2"},
      {"[Proxy Settings][$i]\nA[$d]=1\nA=2\n", ""},
      {"[Proxy Settings]\nA=0\nA[$i]=1\nA=2\n", "1"},
  };
  for (const auto& row : pinned) {
    const auto read = ReadProxyGroupKeys(row.text);
    EXPECT_EQ(read.contains("A") ? read.at("A") : "", row.value) << row.text;
  }
}

TEST(KioslavercText, ExpandsMarkedValuesAsKdeDoes) {
  const EnvironmentLookup lookup = [](const std::string& name) -> std::optional<std::string> {
    if (name == "HOST") return "proxy.example";
    return std::nullopt;
  };
  const struct {
    const char* raw;
    const char* read;
  } table[] = {
      {"http://$HOST 8080", "http://proxy.example 8080"},
      {"${HOST}x", "proxy.examplex"},
      {"$HOSTx", ""},
      {"$$HOST", "$HOST"},
      {"a$", "a$"},
      {"$(echo hi)", "(echo hi)"},
      {"${HOST", "proxy.example"},
      {"\\x24HOST", "proxy.example"},
      {"x$UNSET.y", "x.y"},
  };
  for (const auto& row : table) {
    const std::string text = std::string("[Proxy Settings]\nhttpProxy[$e]=") + row.raw + "\n";
    EXPECT_EQ(ReadProxyGroupKeys(text, lookup).at("httpProxy"), row.read) << row.raw;
  }
  EXPECT_EQ(ReadProxyGroupKeys("[Proxy Settings]\nA=$HOST\n", lookup).at("A"), "$HOST");
}

TEST(KioslavercText, Locks) {
  const std::vector<std::string> keys = {"ProxyType", "httpProxy"};
  const struct {
    const char* text;
    bool locked;
  } table[] = {
      {"[Proxy Settings][$i]\nProxyType=0\n", true},
      {"[$Version]\nx=1\n[$i]\n[Cache]\n", true},
      {"[$i]\n", true},
      {"[Cache]\n [$i] \r\n", true},  // anywhere, as KDE's reader takes it
      {"[Proxy Settings]\nProxyType=0\n[Cache]\n[$i]\n", true},
      {"[Proxy Settings]\nProxyType[$i]=0\n", true},
      {"[Proxy Settings]\nhttpProxy[$ie]=x\n", true},
      {"[Proxy\\x20Settings][$i]\n", true},
      {"[Proxy Settings]\nAuthMode[$i]=0\n", false},  // a key we do not write
      {"[Proxy Settings]\nProxyType[de][$i]=0\n", false},
      {"[Proxy Settings]\nProxyType [$i]=0\n", false},
      {"[Cache]\nSize[$i]=1\n[Proxy Settings]\nProxyType=0\n", false},
      {"[Proxy Settings]\nProxyType=0\n", false},
      {"[Proxy Settings] [$i]\n", false},
      {"[Proxy Settings][$i] # c\n", false},
      {"[Cache][$i]\n[Proxy Settings]\n", false},
      {"[$i] x\n#[$i]\n[$ie]\n", false},
      {"", false},
  };
  for (const auto& row : table) EXPECT_EQ(ProxyKeysLocked(row.text, keys), row.locked) << row.text;
}

}  // namespace
}  // namespace proxy
