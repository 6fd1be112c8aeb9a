// The "proxy/changes" stream: watcher thread out, events in on the platform thread.
#include "proxy_changes.h"

#include <utility>

#include "proxy_settings_value.h"

namespace proxy {
namespace {

// The window that top-level delegates see: the view's window is a child of it
// in an app, and is itself top-level in a host without a frame.
HWND TopLevelWindow(flutter::FlutterView* view) {
  const HWND window = view->GetNativeWindow();
  const HWND root = GetAncestor(window, GA_ROOT);
  return root != nullptr ? root : window;
}

}  // namespace

ProxyChanges::ProxyChanges(flutter::PluginRegistrarWindows* registrar, WatchApi& api,
                           SystemProxyApi& proxy_api)
    : registrar_(registrar),
      api_(api),
      proxy_api_(proxy_api),
      message_(RegisterWindowMessageW(L"wayglass.proxy.changes")) {
  if (registrar_->GetView() == nullptr || message_ == 0) return;
  delegate_id_ = registrar_->RegisterTopLevelWindowProcDelegate(
      [this](HWND, UINT message, WPARAM, LPARAM) { return OnWindowMessage(message); });
}

ProxyChanges::~ProxyChanges() {
  watcher_.reset();
  if (delegate_id_) registrar_->UnregisterTopLevelWindowProcDelegate(*delegate_id_);
}

void ProxyChanges::Listen(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink) {
  // Headless: no window to deliver through, so nothing would ever be sent.
  if (!delegate_id_) return;
  sink_ = std::move(sink);
  if (watcher_ && !watcher_->finished()) return;
  // A watcher that ended by itself (a failed call) is replaced by a new one.
  watcher_.reset();
  watcher_ = ProxyWatcher::Start(
      api_, proxy_api_, WatchTarget{TopLevelWindow(registrar_->GetView()), message_}, pending_);
}

void ProxyChanges::Cancel() {
  watcher_.reset();
  pending_.Take();
  sink_.reset();
}

std::optional<LRESULT> ProxyChanges::OnWindowMessage(UINT message) {
  if (message != message_) return std::nullopt;
  const auto settings = pending_.Take();
  if (settings && sink_) sink_->Success(ProxySettingsValue(*settings, std::nullopt));
  return 0;
}

}  // namespace proxy
