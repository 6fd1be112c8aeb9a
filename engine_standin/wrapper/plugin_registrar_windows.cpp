// The Windows registrar: its view and the top-level window's delegates.
#include "flutter/plugin_registrar_windows.h"

#include <utility>
#include <vector>

namespace flutter {

// Passes top-level window messages to the delegates and wraps the engine's view when there is one.
// The engine holds a single callback, OnTopLevelWindowMessage, with this registrar as its user
// data; it goes in with the first delegate and comes out with the last, or in the destructor. Each
// message is offered to the delegates in ascending id order until one returns a result.
PluginRegistrarWindows::PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar)
    : PluginRegistrar(core_registrar) {
  if (FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetView(core_registrar)) {
    view_ = std::make_unique<FlutterView>(view);
  }
}

PluginRegistrarWindows::~PluginRegistrarWindows() {
  // Plug-ins unregister their delegates as they go, so they go first.
  ClearPlugins();
#if defined(_WIN32)
  // Delegates still left keep the callback registered, and its user data is this object, so it
  // must be withdrawn before the object goes.
  if (!delegates_.empty()) {
    FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar(),
                                                                      &OnTopLevelWindowMessage);
  }
#endif
}

#if defined(_WIN32)
int PluginRegistrarWindows::RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
  if (delegates_.empty()) {
    FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar(),
                                                                    &OnTopLevelWindowMessage, this);
  }
  const int id = next_delegate_id_++;
  delegates_[id] = std::move(delegate);
  return id;
}

void PluginRegistrarWindows::UnregisterTopLevelWindowProcDelegate(int id) {
  // An unknown id erases nothing and stops here, so a repeated call does not unregister twice.
  if (delegates_.erase(id) == 0 || !delegates_.empty()) return;
  FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar(),
                                                                    &OnTopLevelWindowMessage);
}

bool PluginRegistrarWindows::OnTopLevelWindowMessage(HWND window, UINT message, WPARAM wparam,
                                                     LPARAM lparam, void* user_data,
                                                     LRESULT* result) {
  auto* self = static_cast<PluginRegistrarWindows*>(user_data);
  // Ids first: a delegate may unregister itself or another while it runs.
  std::vector<int> ids;
  // A delegate added during this message is not in the list and first sees the next one.
  for (const auto& entry : self->delegates_) ids.push_back(entry.first);
  for (const int id : ids) {
    const auto found = self->delegates_.find(id);
    if (found == self->delegates_.end()) continue;
    // Copied because erasing its own entry would otherwise destroy the function while it runs.
    const WindowProcDelegate delegate = found->second;
    if (const auto handled = delegate(window, message, wparam, lparam)) {
      *result = *handled;
      return true;
    }
  }
  return false;
}
#endif

}  // namespace flutter
