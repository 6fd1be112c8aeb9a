// Reading the settings back and the auto-config mode against the recording
// fake: the exact option lists, the call order, ownership and freeing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pac_proxy.h"
#include "proxy_settings.h"
#include "recording_system_proxy_api.h"

namespace proxy {
namespace {

using Calls = std::vector<std::string>;
using Options = RecordingSystemProxyApi::ConnectionOptions;

const std::string kQueryLan =
    "InternetQueryOptionW 75 len=32 size=32 conn=<lan> count=4 options=1,2,3,4";
std::string Set(const std::string& connection, const std::string& options) {
  return "InternetSetOptionW 75 len=32 size=32 conn=" + connection + " " + options;
}
std::string Ras(int bytes) {
  return "RasEnumEntriesW bytes=" + std::to_string(bytes) + " dwSize=1048";
}
const std::string kChanged = "InternetSetOptionW 39 len=0";
const std::string kRefresh = "InternetSetOptionW 37 len=0";
const std::string kPac = "count=2 flags=5 url=http://127.0.0.1:7890/proxy.pac";
const std::wstring kUrl = L"http://127.0.0.1:7890/proxy.pac";

TEST(QueryProxySettings, AsksForTheFourOptionsAndReadsEachFlagCombination) {
  struct Case {
    const char* what;
    DWORD flags;
    bool enabled;
    bool pac;
    bool auto_detect;
  };
  const Case cases[] = {
      {"direct", PROXY_TYPE_DIRECT, false, false, false},
      {"proxy", PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, true, false, false},
      {"auto-config URL", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, false, true, false},
      {"auto-detect", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_DETECT, false, false, true},
      {"everything", 15, true, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    api.connections[L""] = Options{c.flags, L"127.0.0.1:7890", L"<local>;a;;10.*", kUrl};
    const auto settings = QueryProxySettings(api, nullptr);
    ASSERT_TRUE(settings.has_value());
    EXPECT_EQ(settings->enabled, c.enabled);
    EXPECT_EQ(settings->auto_detect, c.auto_detect);
    EXPECT_EQ(settings->server, L"127.0.0.1:7890");
    EXPECT_EQ(settings->bypass, (std::vector<std::wstring>{L"<local>", L"a", L"", L"10.*"}));
    EXPECT_EQ(settings->pac_url, c.pac ? std::optional<std::wstring>(kUrl) : std::nullopt);
    EXPECT_EQ(api.calls, (Calls{kQueryLan, "GlobalFree", "GlobalFree", "GlobalFree"}));
    EXPECT_TRUE(api.allocated.empty());
    EXPECT_EQ(api.bad_frees, 0);
  }
}

TEST(QueryProxySettings, NamesTheConnectionAndFreesOnlyWhatWasAllocated) {
  RecordingSystemProxyApi api;
  api.connections[L"Office VPN"] = Options{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, L"p:1", {}, {}};
  const auto settings = QueryProxySettings(api, L"Office VPN");
  ASSERT_TRUE(settings.has_value());
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->server, L"p:1");
  EXPECT_TRUE(settings->bypass.empty());
  EXPECT_FALSE(settings->pac_url.has_value());
  EXPECT_EQ(api.calls,
            (Calls{"InternetQueryOptionW 75 len=32 size=32 conn=Office VPN count=4 options=1,2,3,4",
                   "GlobalFree"}));
  EXPECT_EQ(api.bad_frees, 0);
}

TEST(QueryProxySettings, AFailingQueryIsEmptyAndStillFreesItsStrings) {
  RecordingSystemProxyApi api;
  api.connections[L""] = Options{PROXY_TYPE_DIRECT, L"s", L"b", {}};
  api.query_fails = true;
  EXPECT_FALSE(QueryProxySettings(api, nullptr).has_value());
  EXPECT_EQ(api.calls, (Calls{kQueryLan, "GlobalFree", "GlobalFree"}));
  EXPECT_TRUE(api.allocated.empty());
  EXPECT_EQ(api.bad_frees, 0);
}

TEST(SplitBypassText, KeepsOrderEmptyEntriesAndLocal) {
  EXPECT_TRUE(SplitBypassText(L"").empty());
  EXPECT_EQ(SplitBypassText(L"<local>"), (std::vector<std::wstring>{L"<local>"}));
  EXPECT_EQ(SplitBypassText(L";a;"), (std::vector<std::wstring>{L"", L"a", L""}));
}

TEST(EnablePacProxy, SetsLanThenEachRasEntryThenNotifies) {
  struct Case {
    const char* what;
    std::vector<std::wstring> entries;
    Calls expected;
  };
  const Case cases[] = {
      {"no RAS entries", {}, {Set("<lan>", kPac), Ras(1048), kChanged, kRefresh}},
      {"two entries through the retry",
       {L"VPN", L"Dial-up"},
       {Set("<lan>", kPac), Ras(1048), Ras(2 * 1048), Set("VPN", kPac), Set("Dial-up", kPac),
        kChanged, kRefresh}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    api.ras_entries = c.entries;
    EnablePacProxy(api, kUrl);
    EXPECT_EQ(api.calls, c.expected);
  }
}

TEST(DisablePacProxy, SwitchesToDirectOnlyForTheExactUrlWhileItIsOn) {
  struct Case {
    const char* what;
    DWORD flags;
    std::optional<std::wstring> stored;
    bool own;
  };
  const Case cases[] = {
      {"exact URL", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, kUrl, true},
      {"auto-config off", PROXY_TYPE_DIRECT, kUrl, false},
      {"another URL", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL,
       L"http://127.0.0.1:7891/proxy.pac", false},
      {"other letter case", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL,
       L"HTTP://127.0.0.1:7890/proxy.pac", false},
      {"trailing slash", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, kUrl + L"/", false},
      {"no URL stored", PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    api.ras_entries = {L"VPN"};
    api.connections[L""] = Options{c.flags, {}, {}, c.stored};
    EXPECT_EQ(DisablePacProxy(api, kUrl), c.own);
    const Calls read = c.stored ? Calls{kQueryLan, "GlobalFree"} : Calls{kQueryLan};
    Calls expected = read;
    if (c.own) {
      for (const auto& line : {Set("<lan>", "count=1 flags=1"), Ras(1048),
                               Set("VPN", "count=1 flags=1"), kChanged, kRefresh}) {
        expected.push_back(line);
      }
    }
    EXPECT_EQ(api.calls, expected);
    EXPECT_TRUE(api.allocated.empty());
  }
}

TEST(DisablePacProxy, AFailingQueryChangesNothing) {
  RecordingSystemProxyApi api;
  api.connections[L""] = Options{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, {}, {}, kUrl};
  api.query_fails = true;
  EXPECT_FALSE(DisablePacProxy(api, kUrl));
  EXPECT_EQ(api.calls, (Calls{kQueryLan, "GlobalFree"}));
}

TEST(CheckPacUrl, AcceptsHttpAndHttpsUrlsOnly) {
  struct Case {
    std::string url;
    bool accepted;
  };
  const Case cases[] = {
      {"http://127.0.0.1:7890/proxy.pac", true},
      {"https://example.com/a.pac?x=1", true},
      {"HTTPS://example.com/", true},
      {"http://b\xC3\xBC"
       "cher.de/p.pac",
       true},
      {"http://" + std::string(2048 - 7, 'a'), true},
      {"http://" + std::string(2048 - 6, 'a'), false},
      {"", false},
      {"http://", false},
      {"file:///C:/proxy.pac", false},
      {"ftp://host/p.pac", false},
      {"javascript:alert(1)", false},
      {" http://host/p.pac", false},
      {"http://host/p.pac\n", false},
      {"http://host/\tp.pac", false},
      {std::string("http://host/\0p", 14), false},
      {"http://host/\x7F", false},
      {"http://host/\xC2\x85", false},  // U+0085, a C1 control
      {"http://host/\xFF", false},      // not UTF-8
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url.substr(0, 40));
    EXPECT_EQ(CheckPacUrl(c.url).has_value(), c.accepted);
  }
  EXPECT_EQ(CheckPacUrl("http://b\xC3\xBC"
                        "cher.de/"),
            std::wstring(L"http://b\u00FCcher.de/"));
}

}  // namespace
}  // namespace proxy
