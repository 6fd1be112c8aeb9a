// The template app's runner on Windows: an engine, the generated
// RegisterPlugins, then one QueryProxy as Dart would send it. Exit 0 when it
// was answered once with a success envelope. It reads the settings only.
#include <flutter/flutter_engine.h>
#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <cstdio>
#include <memory>

#include "generated_plugin_registrant.h"

int main() {
    flutter::FlutterEngine engine;
    RegisterPlugins(&engine);
    const auto& codec = flutter::StandardMethodCodec::GetInstance();
    const flutter::MethodCall<flutter::EncodableValue> call("QueryProxy", nullptr);
    const auto message = codec.EncodeMethodCall(call);
    uint8_t* reply = nullptr;
    size_t size = 0;
    const int answers =
        FlutterStandinEngineDeliverMessage(engine.engine(), "proxy", message->data(), message->size(), &reply, &size);
    const bool ok = answers == 1 && size > 0 && reply[0] == 0;
    FlutterStandinFreeReply(reply);
    std::printf("QueryProxy: %s\n", ok ? "answered" : "not answered");
    return ok ? 0 : 1;
}
