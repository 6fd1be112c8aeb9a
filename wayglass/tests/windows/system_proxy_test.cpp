// The system proxy operations against the recording fake: the exact calls,
// their order, the RAS retry, failures and the registry rules.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../common/bypass_cases.h"
#include "recording_system_proxy_api.h"
#include "system_proxy.h"

namespace proxy {
namespace {

using Calls = std::vector<std::string>;

// Each test on the fake arranges what Windows holds, runs one operation and compares the whole
// call list, so an extra, absent or reordered call fails it. The helpers build the expected lines.
// The usual sequence is the LAN, the RAS enumeration, the entries and two notifications. Disabling
// with a positive port puts a registry read in front, and that read decides whether the rest
// happens. The bypass text tests need no fake.
const std::string kKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// flags=3 is direct 1 plus proxy 2. The bypass part matches the list {"localhost", "10.*"} that
// the tests pass in.
const std::string kEnable = "count=3 flags=3 server=127.0.0.1:7890 bypass=<local>;localhost;10.*";
// One option only: switching off sends the flags and leaves the server and bypass texts out.
const std::string kDisable = "count=1 flags=1";

// 32 bytes is INTERNET_PER_CONN_OPTION_LIST with 8-byte pointers, so these lines hold for a 64-bit
// build.
std::string Set(const std::string& connection, const std::string& options) {
  return "InternetSetOptionW 75 len=32 size=32 conn=" + connection + " " + options;
}
// One RASENTRYNAMEW takes 1048 bytes. `bytes` grows with the number of entries, while dwSize stays
// the size of one.
std::string Ras(int bytes) {
  return "RasEnumEntriesW bytes=" + std::to_string(bytes) + " dwSize=1048";
}
const std::string kChanged = "InternetSetOptionW 39 len=0";
const std::string kRefresh = "InternetSetOptionW 37 len=0";
const Calls kRegistryRead = {"RegOpenKeyExW HKCU " + kKey + " options=0 KEY_READ",
                             "RegQueryValueExW ProxyEnable size=4",
                             "RegQueryValueExW ProxyServer size=8192", "RegCloseKey"};

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

TEST(EnableSystemProxy, SetsLanThenEachRasEntryInOrderThenNotifies) {
  struct Case {
    const char* what;
    std::vector<std::wstring> entries;
    Calls expected;
  };
  // The first call offers room for one entry. Three entries need 3 * 1048 = 3144 bytes, so a
  // second call follows with that size. "VPN B" stands before "VPN A" to show that the enumeration
  // order is kept, not sorted.
  const Case cases[] = {
      {"no RAS entries", {}, {Set("<lan>", kEnable), Ras(1048), kChanged, kRefresh}},
      {"one entry fits the first buffer",
       {L"Dial-up"},
       {Set("<lan>", kEnable), Ras(1048), Set("Dial-up", kEnable), kChanged, kRefresh}},
      {"three entries through the retry with the reported size",
       {L"VPN B", L"VPN A", L"Office"},
       {Set("<lan>", kEnable), Ras(1048), Ras(3 * 1048), Set("VPN B", kEnable),
        Set("VPN A", kEnable), Set("Office", kEnable), kChanged, kRefresh}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    api.ras_entries = c.entries;
    EnableSystemProxy(api, 7890, {"localhost", "10.*"});
    EXPECT_EQ(api.calls, c.expected);
  }
}

TEST(EnableSystemProxy, WritesThePortAsGivenAndTouchesNoRegistry) {
  RecordingSystemProxyApi api;
  // The port is not range-checked here, and an empty list still yields "<local>".
  EnableSystemProxy(api, -1, {});
  EXPECT_EQ(api.calls, (Calls{Set("<lan>", "count=3 flags=3 server=127.0.0.1:-1 bypass=<local>"),
                              Ras(1048), kChanged, kRefresh}));
}

TEST(BuildBypassText, JoinsEntriesAfterLocal) {
  struct Case {
    std::vector<std::string> entries;
    std::wstring expected;
  };
  // Entries are not trimmed, merged or dropped: an empty one leaves ";;". UTF-8 becomes UTF-16, so
  // F0 9F 98 80 turns into the pair D83D DE00, and a stray FF or a lone C3 becomes FFFD. Some
  // literals are split because a hex escape would swallow a following letter such as the "c" of
  // "cher".
  const Case cases[] = {
      {{}, L"<local>"},
      {{"10.*", "192.168.*"}, L"<local>;10.*;192.168.*"},
      {{"a", "", "b"}, L"<local>;a;;b"},
      {{" x ", "x", "x"}, L"<local>; x ;x;x"},
      {{"b\xC3\xBC"
        "cher.de"},
       L"<local>;b\u00FCcher.de"},
      {{"\xF0\x9F\x98\x80"}, L"<local>;\xD83D\xDE00"},
      {{"a\xFF"
        "b"},
       L"<local>;a\xFFFD"
       L"b"},
      {{"\xC3"}, L"<local>;\xFFFD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Printable(BuildBypassText(c.entries)), Printable(c.expected));
  }
}

// The table every platform answers alike (channel_cases.json): Windows keeps
// each entry as given and splits the text at ';' itself.
TEST(BuildBypassText, SharedTable) {
  const auto cases = testing::LoadBypassCases(WAYGLASS_CHANNEL_CASES);
  // An empty table would let the loop below pass without checking anything.
  ASSERT_FALSE(cases.empty());
  for (const auto& row : cases) {
    const std::wstring expected(row.windows.begin(), row.windows.end());  // ASCII
    EXPECT_EQ(Printable(BuildBypassText(row.bypass_domain)), Printable(expected)) << row.windows;
  }
}

TEST(ApplyToAllConnections, EnumerationFailureLeavesRasEntriesAndSendsNoNotification) {
  struct Case {
    const char* what;
    std::map<int, DWORD> results;
    Calls ras_calls;
  };
  const Case cases[] = {
      {"first call fails", {{1, ERROR_CANNOT_OPEN_PHONEBOOK}}, {Ras(1048)}},
      {"retry fails", {{2, ERROR_CANNOT_OPEN_PHONEBOOK}}, {Ras(1048), Ras(2 * 1048)}},
      {"retry still too small: no third call",
       {{2, ERROR_BUFFER_TOO_SMALL}},
       {Ras(1048), Ras(2 * 1048)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    // Two entries do not fit the first buffer, which forces the retry that the second and third
    // cases make fail.
    api.ras_entries = {L"A", L"B"};
    api.ras_result_on_call = c.results;
    // Port 0 skips the registry, so the list starts with the LAN. That write stays in place
    // although the result is false.
    EXPECT_FALSE(DisableSystemProxy(api, 0));
    EXPECT_EQ(api.calls, Join({{Set("<lan>", kDisable)}, c.ras_calls}));

    // A fresh fake is needed because the scripted results go by call number, and the first fake
    // has already counted its calls.
    RecordingSystemProxyApi enabling;
    enabling.ras_entries = api.ras_entries;
    enabling.ras_result_on_call = c.results;
    EnableSystemProxy(enabling, 7890, {"localhost", "10.*"});
    EXPECT_EQ(enabling.calls, Join({{Set("<lan>", kEnable)}, c.ras_calls}));
  }
}

struct DisableCase {
  const char* what;
  int32_t port;
  std::wstring server;  // empty: no "ProxyServer" value
  DWORD enabled;
  // Both the expected return value and whether any setting is written.
  bool own;
};

TEST(DisableSystemProxy, SwitchesToDirectOnlyWhenTheProxyIsOurs) {
  const DisableCase cases[] = {
      {"localhost with the port", 7890, L"localhost:7890", 1, true},
      {"loopback with the port", 7890, L"127.0.0.1:7890", 1, true},
      {"inside a per-protocol value", 7890, L"http=127.0.0.1:7890;https=127.0.0.1:7890", 1, true},
      {"followed by a separator", 7890, L"127.0.0.1:7890;ftp=x:1", 1, true},
      {"a later occurrence is whole", 789, L"127.0.0.1:7890;127.0.0.1:789", 1, true},
      {"letter case differs", 7890, L"LOCALHOST:7890", 1, false},
      {"another port", 7890, L"127.0.0.1:8080", 1, false},
      {"port is only a prefix of the configured one", 789, L"127.0.0.1:7890", 1, false},
      {"longer port configured", 7890, L"localhost:78901", 1, false},
      {"another host ending in localhost", 7890, L"my-localhost:7890", 1, false},
      {"another address ending in 127.0.0.1", 7890, L"1127.0.0.1:7890", 1, false},
      {"another program's per-scheme proxy", 7890, L"http=my-localhost:7890;https=1127.0.0.1:7890",
       1, false},
      {"proxy switched off", 7890, L"127.0.0.1:7890", 0, false},
      {"no server value", 7890, L"", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    api.SetDword(L"ProxyEnable", c.enabled);
    if (!c.server.empty()) api.SetText(L"ProxyServer", c.server);
    EXPECT_EQ(DisableSystemProxy(api, c.port), c.own);
    // A zero ProxyEnable settles the answer, so ProxyServer is not queried.
    const Calls read =
        c.enabled == 0 ? Calls{kRegistryRead[0], kRegistryRead[1], "RegCloseKey"} : kRegistryRead;
    EXPECT_EQ(api.calls,
              c.own ? Join({read, {Set("<lan>", kDisable), Ras(1048), kChanged, kRefresh}}) : read);
    EXPECT_EQ(api.open_keys, 0);
  }
}

TEST(DisableSystemProxy, PortZeroOrBelowSkipsTheRegistry) {
  for (const int32_t port : {0, -1, INT32_MIN}) {
    RecordingSystemProxyApi api;
    api.ras_entries = {L"VPN"};
    // With the key gone a registry check could not find our proxy, so the true result shows that
    // none was made.
    api.key_exists = false;
    EXPECT_TRUE(DisableSystemProxy(api, port));
    EXPECT_EQ(api.calls,
              (Calls{Set("<lan>", kDisable), Ras(1048), Set("VPN", kDisable), kChanged, kRefresh}));
  }
}

TEST(ReadEnabledProxyServer, FollowsTheRegistryRules) {
  // Nonzero bytes, so accepting a cut-off value would wrongly count as enabled.
  std::vector<uint8_t> eight_bytes(8, 1);
  std::vector<uint8_t> full(8192, 0);
  // Filling each low byte gives 4096 units of "a". The result has 4095, since the last unit of the
  // buffer gives way to the terminator.
  for (size_t i = 0; i < full.size(); i += 2) full[i] = 'a';  // 4096 units, no terminator
  // One unit more than the 8192-byte buffer. The leading "a" would show up if a partial value were
  // returned.
  std::vector<uint8_t> too_large(8194, 0);
  too_large[0] = 'a';

  struct Case {
    const char* what;
    // A plain function pointer, so the lambdas cannot capture; byte data reaches them through the
    // second argument.
    void (*arrange)(RecordingSystemProxyApi&, const std::vector<uint8_t>&);
    const std::vector<uint8_t>* bytes;
    std::wstring expected;
  };
  const Case cases[] = {
      {"REG_SZ", [](auto& api, auto&) { api.SetText(L"ProxyServer", L"127.0.0.1:1"); }, nullptr,
       L"127.0.0.1:1"},
      {"REG_EXPAND_SZ as stored",
       [](auto& api, auto&) { api.SetText(L"ProxyServer", L"%HOST%:1", REG_EXPAND_SZ); }, nullptr,
       L"%HOST%:1"},
      {"other type", [](auto& api, auto&) { api.SetText(L"ProxyServer", L"x", REG_MULTI_SZ); },
       nullptr, L""},
      {"missing key", [](auto& api, auto&) { api.key_exists = false; }, nullptr, L""},
      {"ProxyEnable larger than 4 bytes",
       [](auto& api, auto& b) {
         api.SetBytes(L"ProxyEnable", REG_BINARY, b);
         api.SetText(L"ProxyServer", L"x");
       },
       &eight_bytes, L""},
      {"ProxyEnable missing",
       [](auto& api, auto&) {
         api.values.erase(L"ProxyEnable");
         api.SetText(L"ProxyServer", L"x");
       },
       nullptr, L""},
      {"8192 bytes without terminator: NUL at unit 4095",
       [](auto& api, auto& b) { api.SetBytes(L"ProxyServer", REG_SZ, b); }, &full,
       std::wstring(4095, L'a')},
      {"value too large", [](auto& api, auto& b) { api.SetBytes(L"ProxyServer", REG_SZ, b); },
       &too_large, L""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RecordingSystemProxyApi api;
    // Set before `arrange`, so that a case can overwrite or erase it.
    api.SetDword(L"ProxyEnable", 1);
    c.arrange(api, c.bytes ? *c.bytes : std::vector<uint8_t>());
    EXPECT_EQ(ReadEnabledProxyServer(api), c.expected);
    EXPECT_EQ(api.open_keys, 0);
    // A key that was never opened has no close to expect; otherwise closing comes last, even when
    // a value is rejected.
    if (api.key_exists) {
      EXPECT_EQ(api.calls.back(), "RegCloseKey");
    }
  }
}

}  // namespace
}  // namespace proxy
