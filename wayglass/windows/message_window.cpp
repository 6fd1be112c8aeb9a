// The message-only window that carries the watcher's messages to the platform thread.
#include "message_window.h"

#include <atomic>
#include <utility>

namespace proxy {
namespace {

// An address inside this module, to name the module the class belongs to.
const int kInThisModule = 0;

std::atomic<unsigned> next_window_number{1};

LRESULT CALLBACK MessageWindowProcedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_NCCREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTW*>(lparam);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
  }
  auto* self = reinterpret_cast<MessageWindow*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == MessageWindow::kMessage && self != nullptr) {
    self->OnMessage();
    return 0;
  }
  if (message == WM_NCDESTROY) SetWindowLongPtrW(window, GWLP_USERDATA, 0);
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace

MessageWindow::RegisteredClass::~RegisteredClass() {
  if (registered_) api_.UnregisterWindowClass(name_.c_str(), instance_);
}

bool MessageWindow::RegisteredClass::Register(std::wstring name, HINSTANCE instance,
                                              WNDPROC procedure) {
  name_ = std::move(name);
  instance_ = instance;
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = procedure;
  window_class.hInstance = instance_;
  window_class.lpszClassName = name_.c_str();
  registered_ = api_.RegisterWindowClass(&window_class) != 0;
  return registered_;
}

MessageWindow::OwnedWindow::~OwnedWindow() {
  if (window_ != nullptr) api_.DestroyWindow(window_);
}

MessageWindow::MessageWindow(WatchApi& api, std::function<void()> on_message)
    : on_message_(std::move(on_message)), class_(api), window_(api) {}

std::unique_ptr<MessageWindow> MessageWindow::Create(WatchApi& api,
                                                     std::function<void()> on_message) {
  HMODULE module = nullptr;
  if (!api.ModuleHandle(
          GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
          reinterpret_cast<LPCWSTR>(&kInThisModule), &module)) {
    return nullptr;
  }
  std::unique_ptr<MessageWindow> self(new MessageWindow(api, std::move(on_message)));
  std::wstring name = kClassPrefix + std::to_wstring(next_window_number.fetch_add(1));
  if (!self->class_.Register(std::move(name), module, &MessageWindowProcedure)) return nullptr;
  // The procedure takes `self` from the creation parameters on WM_NCCREATE.
  const HWND window = api.NewWindow(0, self->class_.name().c_str(), L"", 0, 0, 0, 0, 0,
                                    HWND_MESSAGE, nullptr, module, self.get());
  if (window == nullptr) return nullptr;
  self->window_.reset(window);
  return self;
}

}  // namespace proxy
