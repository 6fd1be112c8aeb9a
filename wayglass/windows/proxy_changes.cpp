// The "proxy/changes" stream: watcher thread out, events in on the platform
// thread through the plug-in's own message-only window.
#include "proxy_changes.h"

#include <utility>

#include "proxy_settings_value.h"

namespace proxy {

ProxyChanges::ProxyChanges(WatchApi& api, SystemProxyApi& proxy_api)
    : api_(api), proxy_api_(proxy_api) {}

ProxyChanges::~ProxyChanges() { Stop(); }

void ProxyChanges::Listen(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink) {
  sink_ = std::move(sink);
  if (watcher_ && !watcher_->finished()) return;
  // A watcher that ended by itself (a failed call) is replaced by a new one.
  watcher_.reset();
  if (!window_) window_ = MessageWindow::Create(api_, [this] { SendPending(); });
  if (window_) {
    watcher_ = ProxyWatcher::Start(
        api_, proxy_api_, WatchTarget{window_->handle(), MessageWindow::kMessage}, pending_);
  }
  // Nothing would ever be posted: no window kept without a watcher.
  if (!watcher_) window_.reset();
}

void ProxyChanges::Cancel() {
  Stop();
  pending_.Take();
  sink_.reset();
}

void ProxyChanges::SendPending() {
  const auto settings = pending_.Take();
  if (settings && sink_) sink_->Success(ProxySettingsValue(*settings, std::nullopt));
}

void ProxyChanges::Stop() {
  // The thread first: it may be posting to the window.
  watcher_.reset();
  window_.reset();
}

}  // namespace proxy
