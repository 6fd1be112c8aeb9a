// The "proxy" channel end to end through the stand-in engine: encoded calls in,
// encoded answers out, the system calls recorded by the fake.
#include <gtest/gtest.h>

#include <flutter/method_channel.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <memory>
#include <string>
#include <vector>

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
    auto* registrar =
        flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
            engine_);
    flutter::MethodChannel<EncodableValue> channel(registrar->messenger(), "proxy",
                                                   &flutter::StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler([this](const auto& call, auto result) {
      HandleProxyMethodCall(api_, call, std::move(result));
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
    return !api_.calls.empty() && api_.calls.front().rfind("open ", 0) == 0;
  }
  bool ChangedSettings() const {
    for (const auto& line : api_.calls) {
      if (line.rfind("set 75", 0) == 0) return true;
    }
    return false;
  }

  RecordingSystemProxyApi api_;
  FlutterDesktopPluginRegistrarRef engine_ = nullptr;
};

TEST_F(ProxyChannelTest, StartProxyEnablesAndAnswersTrue) {
  EXPECT_EQ(Call("StartProxy", Map({{"port", EncodableValue(int32_t{7890})},
                                    {"bypassDomain", Domains({"localhost", "10.*"})}})),
            kTrue);
  ASSERT_FALSE(api_.calls.empty());
  EXPECT_EQ(api_.calls.front(),
            "set 75 len=32 size=32 conn=<lan> count=3 flags=3 server=127.0.0.1:7890 "
            "bypass=<local>;localhost;10.*");
}

TEST_F(ProxyChannelTest, StartProxyAnswersTrueEvenWhenRasEnumerationFails) {
  api_.ras_result_on_call = {{1, ERROR_CANNOT_OPEN_PHONEBOOK}};
  EXPECT_EQ(Call("StartProxy", Map({{"port", EncodableValue(int32_t{1})},
                                    {"bypassDomain", Domains({})}})),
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
  };
  for (const auto& [what, arguments] : stop_cases) {
    SCOPED_TRACE(what);
    EXPECT_EQ(Call("StopProxy", arguments), kFalse);
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());
}

TEST_F(ProxyChannelTest, OtherNamesAreNotImplemented) {
  const EncodableValue arguments = Map({{"port", EncodableValue(int32_t{0})}});
  for (const char* name : {"stopproxy", "STARTPROXY", "StopProxy ", "StartProxy ", " StopProxy",
                           "Stop", "", "SetProxy"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Call(name, arguments), kNotImplemented);
  }
  EXPECT_EQ(api_.calls, std::vector<std::string>());
}

}  // namespace
}  // namespace proxy
