// Registrars, their messenger over the engine's C interface, and the table of registrars.
#include "flutter/plugin_registrar.h"

#include <flutter_messenger.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

namespace flutter {
namespace {

// The engine's response handle for one message, answered at most once. If the
// handler drops it unanswered, the empty reply goes out.
class PendingReply {
 public:
  PendingReply(FlutterDesktopMessengerRef messenger,
               const FlutterDesktopMessageResponseHandle* handle)
      : messenger_(messenger), handle_(handle) {}
  ~PendingReply() { Send(nullptr, 0); }
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;

  void Send(const uint8_t* data, size_t size) {
    if (sent_) return;
    sent_ = true;
    FlutterDesktopMessengerSendResponse(messenger_, handle_, data, size);
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  const FlutterDesktopMessageResponseHandle* handle_;
  bool sent_ = false;
};

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger) : messenger_(messenger) {}

  ~BinaryMessengerImpl() override {
    // The engine must not call into handlers that are gone.
    for (const auto& entry : handlers_) {
      FlutterDesktopMessengerSetCallback(messenger_, entry.first.c_str(), nullptr, nullptr);
    }
  }

  void Send(const std::string& channel, const uint8_t* message, size_t message_size,
            BinaryReply) const override {
    FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size);
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (!handler) {
      FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
      handlers_.erase(channel);
      return;
    }
    auto& stored = handlers_[channel];
    stored = std::make_unique<BinaryMessageHandler>(std::move(handler));
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), &Forward, stored.get());
  }

 private:
  static void Forward(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message,
                      void* user_data) {
    const auto& handler = *static_cast<const BinaryMessageHandler*>(user_data);
    auto pending = std::make_shared<PendingReply>(messenger, message->response_handle);
    handler(
        message->message, message->message_size,
        [pending](const uint8_t* reply, size_t reply_size) { pending->Send(reply, reply_size); });
  }

  FlutterDesktopMessengerRef messenger_;
  // Boxed so that the pointer given to the engine stays valid when the map changes.
  std::map<std::string, std::unique_ptr<BinaryMessageHandler>> handlers_;
};

}  // namespace

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar)
    : registrar_(core_registrar),
      messenger_(std::make_unique<BinaryMessengerImpl>(
          FlutterDesktopPluginRegistrarGetMessenger(core_registrar))),
      texture_registrar_(FlutterDesktopRegistrarGetTextureRegistrar(core_registrar)) {}

PluginRegistrar::~PluginRegistrar() { ClearPlugins(); }

void PluginRegistrar::ClearPlugins() {
  // Plug-ins may still use the messenger while they go.
  plugins_.clear();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) {
  plugins_.insert(std::move(plugin));
}

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager instance;
  return &instance;
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref) {
  GetInstance()->registrars_.erase(registrar_ref);
}

}  // namespace flutter
