// wayglass_test_app: what an app's runner does with its plug-ins (an engine,
// the generated RegisterPlugins), then the calls Dart would make on "proxy":
// StartProxy, read back, StopProxy, read back. Prints one line per step and
// exits 0 when every step gave what it should.
#include <windows.h>

#include <flutter/flutter_engine.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <cstdio>
#include <memory>
#include <string>

#include "generated_plugin_registrant.h"
#include "internet_settings.h"

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;

class Answer : public flutter::MethodResult<EncodableValue> {
 public:
  bool success = false;
  EncodableValue value;

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    success = true;
    if (result != nullptr) value = *result;
  }
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void NotImplementedInternal() override {}
};

// One call on "proxy" as the engine delivers it from Dart; null unless answered with success.
EncodableValue Call(flutter::FlutterEngine& engine, const char* method, EncodableValue arguments) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  const flutter::MethodCall<EncodableValue> call(
      method, std::make_unique<EncodableValue>(std::move(arguments)));
  const auto message = codec.EncodeMethodCall(call);
  uint8_t* reply = nullptr;
  size_t size = 0;
  const int responses = FlutterStandinEngineDeliverMessage(
      engine.engine(), "proxy", message->data(), message->size(), &reply, &size);
  Answer answer;
  if (responses == 1 && reply != nullptr)
    codec.DecodeAndProcessResponseEnvelope(reply, size, &answer);
  FlutterStandinFreeReply(reply);
  return answer.success ? answer.value : EncodableValue();
}

EncodableValue Field(const EncodableValue& map, const char* key) {
  const auto* entries = std::get_if<EncodableMap>(&map);
  if (entries == nullptr) return EncodableValue();
  const auto found = entries->find(EncodableValue(key));
  return found == entries->end() ? EncodableValue() : found->second;
}

int failures = 0;

void Check(bool ok, const char* step) {
  std::printf("%s %s\n", ok ? "ok" : "FAILED", step);
  if (!ok) ++failures;
}

}  // namespace

int main() {
  const wayglass_test::InternetSettingsGuard guard;
  {
    flutter::FlutterEngine engine;
    RegisterPlugins(&engine);

    const EncodableValue port(int32_t{7890});
    EncodableMap start{{EncodableValue("port"), port},
                       {EncodableValue("bypassDomain"),
                        EncodableValue(EncodableList{EncodableValue("localhost")})}};
    Check(Call(engine, "StartProxy", EncodableValue(start)) == EncodableValue(true),
          "StartProxy answers true");
    const EncodableValue on =
        Call(engine, "QueryProxy", EncodableValue(EncodableMap{{EncodableValue("port"), port}}));
    Check(Field(on, "enabled") == EncodableValue(true), "QueryProxy shows the proxy enabled");
    Check(Field(on, "server") == EncodableValue("127.0.0.1:7890"),
          "QueryProxy shows 127.0.0.1:7890");
    Check(Field(on, "own") == EncodableValue(true), "QueryProxy finds it ours");
    const auto set = wayglass_test::ReadProxyValues();
    Check(set.enable == DWORD{1} && set.server == std::wstring(L"127.0.0.1:7890"),
          "the registry holds ProxyEnable 1 and the server");

    Check(Call(engine, "StopProxy", EncodableValue(EncodableMap{{EncodableValue("port"), port}})) ==
              EncodableValue(true),
          "StopProxy answers true");
    const EncodableValue off = Call(engine, "QueryProxy", EncodableValue());
    Check(Field(off, "enabled") == EncodableValue(false), "QueryProxy shows the proxy off");
    Check(wayglass_test::ReadProxyValues().enable == DWORD{0}, "the registry holds ProxyEnable 0");
  }
  return failures == 0 ? 0 : 1;
}
