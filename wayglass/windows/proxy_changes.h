#ifndef WAYGLASS_PROXY_CHANGES_H_
#define WAYGLASS_PROXY_CHANGES_H_

#include <flutter/encodable_value.h>
#include <flutter/event_sink.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>
#include <optional>

#include "proxy_watch.h"
#include "system_proxy_api.h"
#include "watch_api.h"

namespace proxy {

// The event channel "proxy/changes": while Dart listens, a watcher thread
// notices every change of the user's proxy settings and posts a private
// message to the app's top-level window; a top-level window delegate takes
// the newest settings there, on the platform thread, and sends them as one
// event (QueryProxy's map without "own"). Without a view nothing is watched
// and nothing is sent. Used on the platform thread only.
class ProxyChanges {
 public:
  ProxyChanges(flutter::PluginRegistrarWindows* registrar, WatchApi& api,
               SystemProxyApi& proxy_api);
  ~ProxyChanges();
  ProxyChanges(const ProxyChanges&) = delete;
  ProxyChanges& operator=(const ProxyChanges&) = delete;

  // Takes the sink; starts the watcher unless one is running. A second
  // listen only replaces the sink.
  void Listen(std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink);
  // Stops the watcher and drops the sink.
  void Cancel();

  // The message the watcher posts (registered once per process by name).
  UINT message() const { return message_; }

 private:
  std::optional<LRESULT> OnWindowMessage(UINT message);

  flutter::PluginRegistrarWindows* registrar_;
  WatchApi& api_;
  SystemProxyApi& proxy_api_;
  const UINT message_;
  std::optional<int> delegate_id_;
  std::unique_ptr<flutter::EventSink<flutter::EncodableValue>> sink_;
  PendingSettings pending_;
  // Last, so that the thread is stopped before what it uses goes.
  std::unique_ptr<ProxyWatcher> watcher_;
};

}  // namespace proxy

#endif
