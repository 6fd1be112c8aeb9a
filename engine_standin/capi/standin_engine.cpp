// The stand-in engine: registrars, their messengers and message delivery, all on
// the one thread that calls in (the engine's platform thread).
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "flutter_plugin_registrar.h"
#include "flutter_standin_testing.h"
#include "flutter_windows.h"

struct FlutterDesktopMessageResponseHandle {
  std::vector<uint8_t> first_reply;
  int responses = 0;
  bool open = true;
};

struct ChannelCallback {
  FlutterDesktopMessageCallback callback = nullptr;
  void* user_data = nullptr;
};

struct FlutterDesktopMessenger {
  std::map<std::string, ChannelCallback> channels;
};

struct FlutterDesktopTextureRegistrar {};

struct FlutterDesktopPluginRegistrar {
  FlutterDesktopMessenger messenger;
  FlutterDesktopTextureRegistrar textures;
  FlutterDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
};

extern "C" {

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->textures;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef) {
  return nullptr;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  registrar->on_destroyed = callback;
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  if (callback == nullptr) {
    messenger->channels.erase(channel);
    return;
  }
  messenger->channels[channel] = ChannelCallback{callback, user_data};
}

bool FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  // Handles live only while their message is being delivered; the const is the
  // caller's view, the engine owns the record.
  auto* record = const_cast<FlutterDesktopMessageResponseHandle*>(handle);
  if (record == nullptr || !record->open) return false;
  if (record->responses++ == 0 && data_length > 0) {
    record->first_reply.assign(data, data + data_length);
  }
  return record->responses == 1;
}

FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrar(void) {
  return new FlutterDesktopPluginRegistrar();
}

void FlutterStandinDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return;
  if (registrar->on_destroyed != nullptr) registrar->on_destroyed(registrar);
  delete registrar;
}

int FlutterStandinDeliverMessage(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                                 const uint8_t* message, size_t message_size, uint8_t** reply,
                                 size_t* reply_size) {
  *reply = nullptr;
  *reply_size = 0;
  auto found = registrar->messenger.channels.find(channel);
  if (found == registrar->messenger.channels.end()) return -1;
  const ChannelCallback target = found->second;

  FlutterDesktopMessageResponseHandle handle;
  const FlutterDesktopMessage delivered{sizeof(FlutterDesktopMessage), channel, message,
                                        message_size, &handle};
  target.callback(&registrar->messenger, &delivered, target.user_data);
  handle.open = false;

  if (handle.responses > 0 && !handle.first_reply.empty()) {
    *reply = static_cast<uint8_t*>(std::malloc(handle.first_reply.size()));
    if (*reply == nullptr) return handle.responses;
    std::memcpy(*reply, handle.first_reply.data(), handle.first_reply.size());
    *reply_size = handle.first_reply.size();
  }
  return handle.responses;
}

void FlutterStandinFreeReply(uint8_t* reply) { std::free(reply); }

}  // extern "C"
