#ifndef WAYGLASS_MESSAGE_WINDOW_H_
#define WAYGLASS_MESSAGE_WINDOW_H_

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "watch_api.h"

namespace proxy {

// The plug-in's own message-only window (parent HWND_MESSAGE, a window class
// of its own, never shown, needs no display): what another thread posts to it
// arrives through the message loop of the thread that made it, the platform
// thread, whether or not the engine has a view. The Windows engine hands its
// own platform tasks over the same way.
//
// Made on the platform thread and destroyed there. Every handle has its
// holder: destruction destroys the window, then unregisters its class.
class MessageWindow {
 public:
  // The message the window answers by calling `on_message`; every other
  // message goes to DefWindowProcW. Private to the window's class.
  static constexpr UINT kMessage = WM_APP;

  // Registers a class of its own ("wayglass.proxy.changes.N", N counting the
  // windows of the process) in the module holding this code and creates the
  // window. Null, with nothing left registered, when either fails.
  static std::unique_ptr<MessageWindow> Create(WatchApi& api, std::function<void()> on_message);
  ~MessageWindow() = default;
  MessageWindow(const MessageWindow&) = delete;
  MessageWindow& operator=(const MessageWindow&) = delete;

  HWND handle() const { return window_.get(); }

  // What the window does with kMessage (the window procedure calls it).
  void OnMessage() { on_message_(); }

  // The prefix of every class name, for tests that look for the window.
  static constexpr wchar_t kClassPrefix[] = L"wayglass.proxy.changes.";

 private:
  // A registered window class, unregistered on destruction.
  class RegisteredClass {
   public:
    explicit RegisteredClass(WatchApi& api) : api_(api) {}
    ~RegisteredClass();
    RegisteredClass(const RegisteredClass&) = delete;
    RegisteredClass& operator=(const RegisteredClass&) = delete;
    bool Register(std::wstring name, HINSTANCE instance, WNDPROC procedure);
    const std::wstring& name() const { return name_; }
    HINSTANCE instance() const { return instance_; }

   private:
    WatchApi& api_;
    std::wstring name_;
    HINSTANCE instance_ = nullptr;
    bool registered_ = false;
  };

  // A window, destroyed on destruction.
  class OwnedWindow {
   public:
    explicit OwnedWindow(WatchApi& api) : api_(api) {}
    ~OwnedWindow();
    OwnedWindow(const OwnedWindow&) = delete;
    OwnedWindow& operator=(const OwnedWindow&) = delete;
    void reset(HWND window) { window_ = window; }
    HWND get() const { return window_; }

   private:
    WatchApi& api_;
    HWND window_ = nullptr;
  };

  MessageWindow(WatchApi& api, std::function<void()> on_message);

  std::function<void()> on_message_;
  // In this order, so that the window goes before its class.
  RegisteredClass class_;
  OwnedWindow window_;
};

}  // namespace proxy

#endif
