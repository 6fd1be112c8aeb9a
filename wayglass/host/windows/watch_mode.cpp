// The host's watch mode: a headless engine, and this thread's message loop
// playing the app's platform thread.
#include "watch_mode.h"

#include <windows.h>

#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <cstdio>
#include <memory>
#include <string>

#include "../common/host_output.h"
#include "../common/json_values.h"

namespace wayglass_host {
namespace {

void OnSent(const char* channel, const uint8_t* message, size_t size, uint64_t, void*) {
  if (std::string(channel) != "proxy/changes" || size == 0) return;
  EventPrinter printer;
  flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(message, size,
                                                                               &printer);
}

bool Deliver(FlutterDesktopEngineRef engine, const char* method) {
  const flutter::MethodCall<flutter::EncodableValue> call(method, nullptr);
  const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
  uint8_t* reply = nullptr;
  size_t reply_size = 0;
  const int responses = FlutterStandinEngineDeliverMessage(engine, "proxy/changes", message->data(),
                                                           message->size(), &reply, &reply_size);
  FlutterStandinFreeReply(reply);
  return responses == 1;
}

// Dispatches this thread's messages (the plug-in's window's among them) until
// the time is up.
void RunMessageLoop(unsigned seconds) {
  const ULONGLONG deadline = GetTickCount64() + 1000ull * seconds;
  for (ULONGLONG now = GetTickCount64(); now < deadline; now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

}  // namespace

int WatchProxyChanges(RegisterFunction register_plugin, unsigned seconds) {
  FlutterDesktopEngineRef engine = FlutterStandinCreateEngine();
  FlutterStandinSetSentMessageCallback(engine, &OnSent, nullptr);
  register_plugin(FlutterDesktopEngineGetPluginRegistrar(engine, "WayglassCApi"));

  int status = 0;
  if (Deliver(engine, "listen")) {
    std::fprintf(stderr, "watching\n");
    std::fflush(stderr);
    RunMessageLoop(seconds);
    Deliver(engine, "cancel");
  } else {
    std::fprintf(stderr, "no handler on \"proxy/changes\"\n");
    status = 4;
  }
  FlutterStandinDestroyEngine(engine);
  return status;
}

}  // namespace wayglass_host
