#ifndef WAYGLASS_PROXY_CHANGES_H_
#define WAYGLASS_PROXY_CHANGES_H_

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>

#include <memory>

#include "message_window.h"
#include "proxy_watch.h"
#include "system_proxy_api.h"
#include "watch_api.h"

namespace proxy {

// The event channel "proxy/changes". The first listen makes the plug-in's own
// message-only window (MessageWindow) on the platform thread and starts a
// watcher thread; the watcher notices every change of the user's proxy
// settings and posts the window's message; the window's procedure, on the
// platform thread, takes the newest settings and sends them as one event
// (QueryProxy's map without "own"). Nothing here uses the engine's view or
// its top-level window, so events reach a headless engine and every engine of
// a multi-window app alike. Cancel, or destruction (the plug-in's, at engine
// shutdown), stops and joins the thread first and then destroys the window
// and unregisters its class. Used on the platform thread only.
class ProxyChanges {
 public:
  ProxyChanges(WatchApi& api, SystemProxyApi& proxy_api);
  ~ProxyChanges();
  ProxyChanges(const ProxyChanges&) = delete;
  ProxyChanges& operator=(const ProxyChanges&) = delete;

  // Takes the sink; makes the window and starts the watcher unless they run.
  // A second listen only replaces the sink. When the window or the watch
  // cannot be made, nothing is left running and no event comes.
  void Listen(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink);
  // Stops the watcher, destroys the window and drops the sink.
  void Cancel();

  // What the window does with the watcher's message: sends the pending
  // settings, if any, to the sink, if any.
  void SendPending();

  // The window, while there is one (null otherwise).
  HWND window() const { return window_ ? window_->handle() : nullptr; }

 private:
  void Stop();

  WatchApi& api_;
  SystemProxyApi& proxy_api_;
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
  PendingSettings pending_;
  // The window before the watcher, so that the thread that posts to the
  // window is stopped before the window goes.
  std::unique_ptr<MessageWindow> window_;
  std::unique_ptr<ProxyWatcher> watcher_;
};

}  // namespace proxy

#endif
