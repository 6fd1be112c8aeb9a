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
      {"localised key left alone",
       "[Proxy Settings]\nNoProxyFor[de]=x\n",
       {{"NoProxyFor", "y"}},
       "[Proxy Settings]\nNoProxyFor[de]=x\nNoProxyFor=y\n"},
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
      {"version line and CRLF lines kept",
       "[$Version]\r\nupdate_info=a.upd:b\r\n[Proxy Settings]\r\nProxyType=0\r\n",
       {{"ProxyType", "3"}},
       "[$Version]\r\nupdate_info=a.upd:b\r\n[Proxy Settings]\r\nProxyType=3\n"},
      {"values escaped as KConfig reads them",
       "[Proxy Settings]\n",
       {{"A", " a\\b "}, {"B", ""}},
       "[Proxy Settings]\nA=\\sa\\\\b\\s\nB=\n"},
  };
  for (const auto& row : table) {
    EXPECT_EQ(SetProxyGroupKeys(row.before, row.values), row.after) << row.name;
  }
}

TEST(KioslavercText, ReadsTheGroupsKeys) {
  const auto keys = ReadProxyGroupKeys(
      "[$Version]\nupdate_info=x\n[Proxy Settings]\nProxyType = 1\nhttpProxy[$e]=http://h 1\n"
      "NoProxyFor[de]=no\nNoProxyFor=a,b\n# ProxyType=9\nA=\\sx\\\\\n[Other]\nProxyType=7\n"
      "[Proxy Settings]\nhttpsProxy=http://h 2\n");
  const std::map<std::string, std::string> expected = {{"ProxyType", "1"},
                                                       {"httpProxy", "http://h 1"},
                                                       {"NoProxyFor", "a,b"},
                                                       {"A", " x\\"},
                                                       {"httpsProxy", "http://h 2"}};
  EXPECT_EQ(keys, expected);
}

TEST(KioslavercText, LockedGroup) {
  EXPECT_TRUE(LocksProxyGroup("[Proxy Settings][$i]\nProxyType=0\n"));
  EXPECT_TRUE(LocksProxyGroup("[$Version]\nx=1\n[$i]\n[Cache]\n"));
  EXPECT_TRUE(LocksProxyGroup("[$i]\n"));
  EXPECT_TRUE(LocksProxyGroup("[Proxy Settings]\nProxyType[$i]=0\n"));
  EXPECT_FALSE(LocksProxyGroup("[Cache]\nSize[$i]=1\n[Proxy Settings]\nProxyType=0\n"));
  EXPECT_FALSE(LocksProxyGroup("[Proxy Settings]\nProxyType=0\n"));
  EXPECT_FALSE(LocksProxyGroup("[Cache][$i]\n[Proxy Settings]\n"));
  EXPECT_FALSE(LocksProxyGroup("[Cache]\n[$i]\n"));
  EXPECT_FALSE(LocksProxyGroup(""));
}

}  // namespace
}  // namespace proxy
