#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

#include "plugin_registrar.h"

namespace flutter {

// The engine's view: the window Flutter draws into.
class FlutterView {
 public:
  explicit FlutterView(FlutterDesktopViewRef view) : view_(view) {}
  FlutterView(const FlutterView&) = delete;
  FlutterView& operator=(const FlutterView&) = delete;

#if defined(_WIN32)
  HWND GetNativeWindow() const { return FlutterDesktopViewGetHWND(view_); }
#endif

 private:
  FlutterDesktopViewRef view_;
};

#if defined(_WIN32)
// Sees a message of the app's top-level window on the platform thread; a value
// handles the message with that result, none lets it go on.
using WindowProcDelegate =
    std::function<std::optional<LRESULT>(HWND window, UINT message, WPARAM wparam, LPARAM lparam)>;
#endif

// The registrar of the Windows embedding: adds the view, when the engine has
// one, and delegates for the top-level window's messages.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar);
  ~PluginRegistrarWindows() override;

  // Null for an engine without a view.
  FlutterView* GetView() { return view_.get(); }

#if defined(_WIN32)
  // Returns the id for UnregisterTopLevelWindowProcDelegate.
  int RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate);
  void UnregisterTopLevelWindowProcDelegate(int id);
#endif

 private:
#if defined(_WIN32)
  static bool OnTopLevelWindowMessage(HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                      void* user_data, LRESULT* result);

  std::map<int, WindowProcDelegate> delegates_;
  int next_delegate_id_ = 1;
#endif
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif
