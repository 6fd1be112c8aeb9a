// The built plug-in registered with the stand-in engine through its export.
#include <gtest/gtest.h>

#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>
#include <wayglass/wayglass_c_api.h>

#include <string>
#include <vector>

#include "internet_settings.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

struct Delivery {
  int responses;
  std::vector<uint8_t> reply;
};

Delivery Send(FlutterDesktopPluginRegistrarRef registrar, const std::string& method,
              const EncodableValue& arguments) {
  const flutter::MethodCall<EncodableValue> call(method,
                                                 std::make_unique<EncodableValue>(arguments));
  const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
  uint8_t* reply = nullptr;
  size_t size = 0;
  const int responses = FlutterStandinDeliverMessage(registrar, "proxy", message->data(),
                                                     message->size(), &reply, &size);
  Delivery delivery{responses, std::vector<uint8_t>(reply, reply + size)};
  FlutterStandinFreeReply(reply);
  return delivery;
}

TEST(WayglassRegistration, ExportRegistersTheProxyChannel) {
  FlutterDesktopPluginRegistrarRef registrar = FlutterStandinCreateRegistrar();
  WayglassCApiRegisterWithRegistrar(registrar);
  const Delivery delivery = Send(registrar, "Unknown", EncodableValue());
  EXPECT_EQ(delivery.responses, 1);
  EXPECT_TRUE(delivery.reply.empty());
  FlutterStandinDestroyRegistrar(registrar);
}

TEST(WayglassRegistration, DestroyingTheRegistrarChangesNoProxySetting) {
  const wayglass_test::InternetSettingsGuard guard;
  FlutterDesktopPluginRegistrarRef registrar = FlutterStandinCreateRegistrar();
  WayglassCApiRegisterWithRegistrar(registrar);
  EncodableMap start{{EncodableValue("port"), EncodableValue(int32_t{7890})},
                     {EncodableValue("bypassDomain"), EncodableValue(flutter::EncodableList{})}};
  ASSERT_EQ(Send(registrar, "StartProxy", EncodableValue(start)).reply,
            (std::vector<uint8_t>{0, 1}));
  const wayglass_test::ProxyValues before = wayglass_test::ReadProxyValues();
  ASSERT_EQ(before.enable, DWORD{1});

  FlutterStandinDestroyRegistrar(registrar);
  EXPECT_EQ(wayglass_test::ReadProxyValues(), before);

  // The plug-in's table let go of the old registrar: registering anew works,
  // also when the engine hands out the same address again.
  registrar = FlutterStandinCreateRegistrar();
  WayglassCApiRegisterWithRegistrar(registrar);
  EXPECT_EQ(Send(registrar, "Unknown", EncodableValue()).responses, 1);
  FlutterStandinDestroyRegistrar(registrar);
}

}  // namespace
