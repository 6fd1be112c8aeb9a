// The "proxy" channel end to end through the stand-in engine: encoded calls in,
// encoded answers out, the system calls recorded by the fake.
#include <gtest/gtest.h>

#include <algorithm>

#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "memory_saved_settings.h"
#include "proxy_method_call.h"
#include "recording_system_proxy_api.h"

namespace proxy {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

const Bytes kTrue{0, 1};
const Bytes kFalse{0, 2};
const Bytes kNotImplemented{};

EncodableValue Map(std::initializer_list<std::pair<const char*, EncodableValue>> entries) {
  EncodableMap map;
  for (const auto& [key, value] : entries) map[EncodableValue(key)] = value;
  return EncodableValue(map);
}

EncodableValue Domains(std::initializer_list<const char*> names) {
  EncodableList list;
  for (const char* name : names) list.push_back(EncodableValue(name));
  return EncodableValue(list);
}

class ProxyChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = FlutterStandinCreateRegistrar();
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine_);
    flutter::MethodChannel<EncodableValue> channel(registrar->messenger(), "proxy",
                                                   &flutter::StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler([this](const auto& call, auto result) {
      HandleProxyMethodCall(api_, saved_, call, std::move(result));
    });
  }
  void TearDown() override { FlutterStandinDestroyRegistrar(engine_); }

  // The reply bytes of one call; fails the test unless exactly one response came.
  Bytes Call(const std::string& method, std::unique_ptr<EncodableValue> arguments) {
    const flutter::MethodCall<EncodableValue> call(method, std::move(arguments));
    const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    uint8_t* reply = nullptr;
    size_t size = 0;
    const int responses = FlutterStandinDeliverMessage(engine_, "proxy", message->data(),
                                                       message->size(), &reply, &size);
    EXPECT_EQ(responses, 1);
    Bytes bytes(reply, reply + size);
    FlutterStandinFreeReply(reply);
    return bytes;
  }
  Bytes Call(const std::string& method, const EncodableValue& arguments) {
    return Call(method, std::make_unique<EncodableValue>(arguments));
  }

  bool ReadRegistry() const {
    return !api_.calls.empty() && api_.calls.front().rfind("RegOpenKeyExW ", 0) == 0;
  }
  bool ChangedSettings() const {
    for (const auto& line : api_.calls) {
      if (line.rfind("InternetSetOptionW 75", 0) == 0) return true;
    }
    return false;
  }

  RecordingSystemProxyApi api_;
  MemorySavedSettings saved_;
  FlutterDesktopPluginRegistrarRef engine_ = nullptr;
};

TEST_F(ProxyChannelTest, StartProxyEnablesAndAnswersTrue) {
  EXPECT_EQ(Call("StartProxy", Map({{"port", EncodableValue(int32_t{7890})},
                                    {"bypassDomain", Domains({"localhost", "10.*"})}})),
            kTrue);
  // The settings replaced are saved first (a query), then the LAN is set.
  ASSERT_FALSE(api_.calls.empty());
  EXPECT_EQ(api_.calls.front().rfind("InternetQueryOptionW 75", 0), 0u) << api_.calls.front();
  EXPECT_TRUE(saved_.text);
  EXPECT_NE(std::find(api_.calls.begin(), api_.calls.end(),
                      "InternetSetOptionW 75 len=32 size=32 conn=<lan> count=3 flags=3 "
                      "server=127.0.0.1:7890 bypass=<local>;localhost;10.*"),
            api_.calls.end());
}

TEST_F(ProxyChannelTest, StartProxyThatCannotSaveTheSettingsAnswersFalseAndChangesNothing) {
  saved_.refuse_writes = true;
  EXPECT_EQ(Call("StartProxy",
                 Map({{"port", EncodableValue(int32_t{7890})}, {"bypassDomain", Domains({})}})),
            kFalse);
  for (const auto& call : api_.calls)
    EXPECT_EQ(call.rfind("InternetSetOptionW", 0), std::string::npos) << call;
}

TEST_F(ProxyChannelTest, StartProxyAnswersTrueEvenWhenRasEnumerationFails) {
  // Both the listing for the record and the one of enabling fail.
  api_.ras_result_on_call = {{1, ERROR_CANNOT_OPEN_PHONEBOOK}, {2, ERROR_CANNOT_OPEN_PHONEBOOK}};
  EXPECT_EQ(Call("StartProxy",
                 Map({{"port", EncodableValue(int32_t{1})}, {"bypassDomain", Domains({})}})),
            kTrue);
}

TEST_F(ProxyChannelTest, StopProxyWithoutAPortSkipsTheOwnershipTest) {
  const std::pair<const char*, EncodableValue> cases[] = {
      {"null arguments", EncodableValue()},
      {"arguments not a map", Domains({"port"})},
      {"map without port", Map({{"other", EncodableValue(int32_t{7890})}})},
      {"port 0", Map({{"port", EncodableValue(int32_t{0})}})},
  };
  for (const auto& [what, arguments] : cases) {
    SCOPED_TRACE(what);
    api_.calls.clear();
    api_.key_exists = false;
    EXPECT_EQ(Call("StopProxy", arguments), kTrue);
    EXPECT_FALSE(ReadRegistry());
    EXPECT_TRUE(ChangedSettings());
  }
  api_.calls.clear();
  EXPECT_EQ(Call("StopProxy", std::unique_ptr<EncodableValue>()), kTrue);
  EXPECT_TRUE(ChangedSettings());
}

TEST_F(ProxyChannelTest, StopProxyWithAPortAnswersWhetherItSwitched) {
  api_.SetDword(L"ProxyEnable", 1);
  api_.SetText(L"ProxyServer", L"127.0.0.1:7890");
  EXPECT_EQ(Call("StopProxy", Map({{"port", EncodableValue(int32_t{8080})}})), kFalse);
  EXPECT_FALSE(ChangedSettings());
  EXPECT_EQ(Call("StopProxy", Map({{"port", EncodableValue(int32_t{7890})}})), kTrue);
  EXPECT_TRUE(ChangedSettings());

  api_.calls.clear();
  api_.ras_result_on_call = {{2, ERROR_CANNOT_OPEN_PHONEBOOK}};  // this test's second enumeration
  EXPECT_EQ(Call("StopProxy", Map({{"port", EncodableValue(int32_t{7890})}})), kFalse);
}

TEST_F(ProxyChannelTest, StopProxyLeavesAnotherProgramsProxyAlone) {
  // Another program's proxies whose text contains ours: a host that ends in
  // "localhost", an address that ends in "127.0.0.1".
  for (const wchar_t* server : {L"my-localhost:7890", L"1127.0.0.1:7890",
                                L"http=my-localhost:7890;https=1127.0.0.1:7890"}) {
    SCOPED_TRACE(Printable(server));
    api_.calls.clear();
    api_.SetDword(L"ProxyEnable", 1);
    api_.SetText(L"ProxyServer", server);
    EXPECT_EQ(Call("StopProxy", Map({{"port", EncodableValue(int32_t{7890})}})), kFalse);
    EXPECT_TRUE(ReadRegistry());
    EXPECT_FALSE(ChangedSettings());
  }
  // Ours in the per-scheme form is switched.
  api_.SetText(L"ProxyServer", L"http=127.0.0.1:7890;https=127.0.0.1:7890");
  EXPECT_EQ(Call("StopProxy", Map({{"port", EncodableValue(int32_t{7890})}})), kTrue);
  EXPECT_TRUE(ChangedSettings());
}

TEST_F(ProxyChannelTest, MalformedArgumentsChangeNothingAndAnswerFalse) {
  const EncodableValue port(int32_t{7890});
  const EncodableValue domains = Domains({"localhost"});
  const std::pair<const char*, EncodableValue> start_cases[] = {
      {"null arguments", EncodableValue()},
      {"arguments not a map", Domains({"port"})},
      {"port missing", Map({{"bypassDomain", domains}})},
      {"bypassDomain missing", Map({{"port", port}})},
      {"64-bit port", Map({{"port", EncodableValue(int64_t{7890})}, {"bypassDomain", domains}})},
      {"port as text", Map({{"port", EncodableValue("7890")}, {"bypassDomain", domains}})},
      {"bypassDomain not a list", Map({{"port", port}, {"bypassDomain", EncodableValue("a")}})},
      {"entry not a string",
       Map({{"port", port},
            {"bypassDomain", EncodableValue(EncodableList{EncodableValue("a"), port})}})},
  };
  for (const auto& [what, arguments] : start_cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Call("StartProxy", arguments), kFalse);
  }
  const std::pair<const char*, EncodableValue> stop_cases[] = {
      {"64-bit port", Map({{"port", EncodableValue(int64_t{0})}})},
      {"port as text", Map({{"port", EncodableValue("7890")}})},
      {"null port", Map({{"port", EncodableValue()}})},
      {"restore not a boolean", Map({{"restore", EncodableValue(int32_t{1})}})},
  };
  for (const auto& [what, arguments] : stop_cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Call("StopProxy", arguments), kFalse);
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());
}

// Decodes a success reply back into a value through the codec.
class CapturingResult : public flutter::MethodResult<EncodableValue> {
 public:
  std::optional<EncodableValue> value;

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    value = result ? *result : EncodableValue();
  }
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void NotImplementedInternal() override {}
};

std::optional<EncodableValue> Decode(const Bytes& reply) {
  CapturingResult result;
  if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
          reply.data(), reply.size(), &result)) {
    return std::nullopt;
  }
  return result.value;
}

using ConnectionOptions = RecordingSystemProxyApi::ConnectionOptions;

TEST_F(ProxyChannelTest, QueryProxyAnswersTheSettingsMapThroughTheCodec) {
  api_.connections[L""] = ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, L"127.0.0.1:7890",
                                            L"<local>;localhost", std::nullopt};
  api_.connections[L"VPN"] =
      ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT,
                        std::nullopt, std::nullopt, L"http://h/p.pac"};
  api_.SetDword(L"ProxyEnable", 1);
  api_.SetText(L"ProxyServer", L"127.0.0.1:7890");

  struct Case {
    const char* what;
    EncodableValue arguments;
    EncodableValue expected;
  };
  const EncodableValue lan = Map({{"enabled", EncodableValue(true)},
                                  {"server", EncodableValue("127.0.0.1:7890")},
                                  {"bypass", Domains({"<local>", "localhost"})},
                                  {"pacUrl", EncodableValue()},
                                  {"autoDetect", EncodableValue(false)},
                                  {"own", EncodableValue()},
                                  {"saved", EncodableValue(false)}});
  auto with_own = [&lan](bool own) {
    EncodableMap map = std::get<EncodableMap>(lan);
    map[EncodableValue("own")] = EncodableValue(own);
    return EncodableValue(map);
  };
  const Case cases[] = {
      {"no arguments", EncodableValue(), lan},
      {"empty map", Map({}), lan},
      {"null connection and port",
       Map({{"connection", EncodableValue()}, {"port", EncodableValue()}}), lan},
      {"own port", Map({{"port", EncodableValue(int32_t{7890})}}), with_own(true)},
      {"another port", Map({{"port", EncodableValue(int32_t{789})}}), with_own(false)},
      {"a RAS entry", Map({{"connection", EncodableValue("VPN")}}),
       Map({{"enabled", EncodableValue(false)},
            {"server", EncodableValue("")},
            {"bypass", EncodableValue(EncodableList{})},
            {"pacUrl", EncodableValue("http://h/p.pac")},
            {"autoDetect", EncodableValue(true)},
            {"own", EncodableValue()},
            {"saved", EncodableValue(false)}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Decode(Call("QueryProxy", c.arguments)), std::optional<EncodableValue>(c.expected));
  }
  EXPECT_EQ(Decode(Call("QueryProxy", std::unique_ptr<EncodableValue>())),
            std::optional<EncodableValue>(lan));
  EXPECT_TRUE(api_.allocated.empty());
  EXPECT_FALSE(ChangedSettings());
}

TEST_F(ProxyChannelTest, QueryProxyAnswersNullForMalformedArgumentsOrAFailedQuery) {
  const std::pair<const char*, EncodableValue> cases[] = {
      {"arguments not a map", Domains({"port"})},
      {"connection not a string", Map({{"connection", EncodableValue(int32_t{1})}})},
      {"connection with NUL", Map({{"connection", EncodableValue(std::string("a\0b", 3))}})},
      {"64-bit port", Map({{"port", EncodableValue(int64_t{7890})}})},
      {"port as text", Map({{"port", EncodableValue("7890")}})},
  };
  for (const auto& [what, arguments] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Decode(Call("QueryProxy", arguments)),
              std::optional<EncodableValue>(EncodableValue()));
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());

  api_.query_fails = true;
  EXPECT_EQ(Decode(Call("QueryProxy", Map({{"port", EncodableValue(int32_t{7890})}}))),
            std::optional<EncodableValue>(EncodableValue()));
  EXPECT_FALSE(ReadRegistry());
  EXPECT_TRUE(api_.allocated.empty());
}

TEST_F(ProxyChannelTest, StartPacSetsTheUrlAndStopPacOnlyClearsItsOwn) {
  const EncodableValue url = Map({{"url", EncodableValue("http://127.0.0.1:7890/p.pac")}});
  EXPECT_EQ(Call("StartPac", url), kTrue);
  ASSERT_FALSE(api_.calls.empty());
  EXPECT_EQ(api_.calls.front(),
            "InternetSetOptionW 75 len=32 size=32 conn=<lan> count=2 flags=5 "
            "url=http://127.0.0.1:7890/p.pac");

  api_.calls.clear();
  EXPECT_EQ(Call("StopPac", url), kFalse);  // the fake's LAN is direct
  EXPECT_FALSE(ChangedSettings());
  api_.connections[L""] =
      ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL, std::nullopt, std::nullopt,
                        L"http://127.0.0.1:7890/p.pac"};
  EXPECT_EQ(Call("StopPac", url), kTrue);
  EXPECT_TRUE(ChangedSettings());
}

TEST_F(ProxyChannelTest, PacMethodsRefuseMalformedArgumentsWithFalse) {
  api_.connections[L""] = ConnectionOptions{PROXY_TYPE_DIRECT | PROXY_TYPE_AUTO_PROXY_URL,
                                            std::nullopt, std::nullopt, L"ftp://h/p.pac"};
  const std::pair<const char*, EncodableValue> cases[] = {
      {"null arguments", EncodableValue()},
      {"arguments not a map", EncodableValue("http://h/p.pac")},
      {"url missing", Map({{"port", EncodableValue(int32_t{1})}})},
      {"url not a string", Map({{"url", EncodableValue(int32_t{1})}})},
      {"another scheme", Map({{"url", EncodableValue("ftp://h/p.pac")}})},
      {"control character", Map({{"url", EncodableValue("http://h/\r\np.pac")}})},
      {"too long", Map({{"url", EncodableValue("http://" + std::string(2048, 'h'))}})},
  };
  for (const auto& [what, arguments] : cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Call("StartPac", arguments), kFalse);
    EXPECT_EQ(Call("StopPac", arguments), kFalse);
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());
}

TEST_F(ProxyChannelTest, OtherNamesAreNotImplemented) {
  const EncodableValue arguments = Map({{"port", EncodableValue(int32_t{0})}});
  for (const char* name :
       {"stopproxy", "STARTPROXY", "StopProxy ", "StartProxy ", " StopProxy", "Stop", "",
        "SetProxy", "queryproxy", "StartPAC", "stopPac", "QueryProxy "}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(name, arguments), kNotImplemented);
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());
}

}  // namespace
}  // namespace proxy
