// Saving the user's own settings before StartProxy and putting them back,
// against the recording fake: what is recorded, the exact calls of a
// restore, and the cases that change nothing.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "memory_saved_settings.h"
#include "recording_system_proxy_api.h"
#include "saved_proxy.h"

namespace proxy {
namespace {

using Calls = std::vector<std::string>;
using ConnectionOptions = RecordingSystemProxyApi::ConnectionOptions;

// The fixture plays one machine: `api_` holds its connections and registry values, `store_` the
// saved record. A typical test saves, changes `api_` to look like a later moment, then restores or
// saves again. A restore goes ahead only while the registry still names our proxy and the record
// can be parsed; otherwise the settings stay as they are. Where exact calls matter, the list is
// cleared first so that it covers a single operation.
const Calls kRegistryRead = {
    "RegOpenKeyExW HKCU Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings "
    "options=0 KEY_READ",
    "RegQueryValueExW ProxyEnable size=4", "RegQueryValueExW ProxyServer size=8192", "RegCloseKey"};

class SavedProxyTest : public ::testing::Test {
 protected:
  // A corporate proxy on the LAN, an auto-config VPN, a direct dial-up entry.
  void SetUp() override {
    api_.ras_entries = {L"VPN", L"Dial-up"};
    api_.connections[L""] = ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY,
                                              L"http=proxy.corp.example:3128;ftp=ftp.corp:21",
                                              L"<local>;*.corp.example", std::nullopt};
    // Absent and empty texts must stay distinct through save and restore: here the server is
    // absent and the bypass empty.
    api_.connections[L"VPN"] =
        ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT,
                          std::nullopt, L"", L"http://wpad/wpad.dat"};
    // A leftover server on a direct connection is part of the user's settings too and must come
    // back.
    api_.connections[L"Dial-up"] =
        ConnectionOptions{PROXY_TYPE_DIRECT, L"old:1", std::nullopt, std::nullopt};
  }

  // What StartProxy then leaves in the registry.
  void OursInPlace(int port) {
    // Only the registry changes; the connections in `api_` keep the user's values unless a test
    // edits them.
    api_.SetDword(L"ProxyEnable", 1);
    api_.SetText(L"ProxyServer", L"127.0.0.1:" + std::to_wstring(port));
  }

  RecordingSystemProxyApi api_;
  MemorySavedSettings store_;
};

TEST_F(SavedProxyTest, EveryConnectionIsSavedAndWrittenBackInOrder) {
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7890));
  EXPECT_TRUE(HasSavedProxy(store_));
  OursInPlace(7890);
  api_.calls.clear();

  ASSERT_TRUE(RestoreSystemProxy(api_, store_, 7890));
  Calls expected = kRegistryRead;
  const std::string set = "InternetSetOptionW 75 len=32 size=32 conn=";
  expected.push_back(set +
                     "<lan> count=3 flags=3 server=http=proxy.corp.example:3128;ftp=ftp.corp:21 "
                     "bypass=<local>;*.corp.example");
  // flags=13 is direct 1, auto-config URL 4 and auto-detect 8. The absent server prints as (null),
  // the empty bypass as nothing.
  expected.push_back(set + "VPN count=3 flags=13 server=(null) bypass=");
  expected.push_back(set + "Dial-up count=3 flags=1 server=old:1 bypass=(null)");
  expected.push_back("InternetSetOptionW 39 len=0");
  expected.push_back("InternetSetOptionW 37 len=0");
  EXPECT_EQ(api_.calls, expected);
  // A successful restore uses the record up.
  EXPECT_FALSE(HasSavedProxy(store_));
  EXPECT_TRUE(api_.allocated.empty());
}

TEST_F(SavedProxyTest, AStartOverOursKeepsTheFirstRecordForTheNewPort) {
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7890));
  // Copied because the second save rewrites the stored text with the new port.
  const std::string first = *store_.text;
  OursInPlace(7890);
  // The LAN now reads back our own address; recording it anew would lose the user's proxy.
  api_.connections[L""].server = L"127.0.0.1:7890";
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7891));
  const auto kept = store_.Load();
  ASSERT_TRUE(kept.record);
  EXPECT_EQ(kept.record->port, 7891);
  EXPECT_EQ(kept.record->values, LoadedFromText(first).record->values);
}

// The user changed the proxy since (or switched ours off): a new record.
TEST_F(SavedProxyTest, AStartOverSomeoneElsesProxyRecordsItAnew) {
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7890));
  api_.SetDword(L"ProxyEnable", 1);
  api_.SetText(L"ProxyServer", L"other.example:8080");
  api_.connections[L""].server = L"other.example:8080";
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7890));
  EXPECT_NE(store_.text->find("other.example:8080"), std::string::npos);
}

TEST_F(SavedProxyTest, NothingChangesWithoutOurProxyOrAReadableRecord) {
  ASSERT_TRUE(SaveUserProxy(api_, store_, 7890));
  api_.calls.clear();
  EXPECT_FALSE(RestoreSystemProxy(api_, store_, 7890));  // ProxyEnable missing: not ours
  // Without ProxyEnable the read stops before ProxyServer but still closes the key.
  EXPECT_EQ(api_.calls, (Calls{kRegistryRead[0], kRegistryRead[1], kRegistryRead[3]}));

  OursInPlace(7890);
  const std::string record = *store_.text;
  // Three kinds of damage: the last character cut off, no connection at all, and flags that are
  // not a number.
  for (const std::string damaged : {record.substr(0, record.size() - 1),
                                    std::string("wayglass saved proxy 1\nport=7890\nend\n"),
                                    record.substr(0, record.find("flags=")) + "flags=x" +
                                        record.substr(record.find("\nserver="))}) {
    store_.text = damaged;
    api_.calls.clear();
    EXPECT_TRUE(HasSavedProxy(store_));
    EXPECT_FALSE(RestoreSystemProxy(api_, store_, 7890)) << damaged;
    EXPECT_EQ(api_.calls, kRegistryRead) << damaged;
    // An unreadable record is left in place, not erased.
    EXPECT_EQ(store_.text, damaged);
  }
  store_.text.reset();
  EXPECT_FALSE(RestoreSystemProxy(api_, store_, 0));
}

TEST_F(SavedProxyTest, AFailedLanQuerySavesNothing) {
  api_.query_fails = true;
  EXPECT_FALSE(SaveUserProxy(api_, store_, 7890));
  EXPECT_FALSE(HasSavedProxy(store_));
  // The fake allocates strings before it fails, so the failure path has to free them.
  EXPECT_TRUE(api_.allocated.empty());
}

}  // namespace
}  // namespace proxy
