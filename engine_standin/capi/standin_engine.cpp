// The stand-in engine: engines, their registrars, the shared messenger and
// message delivery, the view's window and top-level window delegates. Every
// call but the sent-message record runs on the one thread that calls in (the
// engine's platform thread).
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "flutter_plugin_registrar.h"
#include "flutter_standin_testing.h"
#include "flutter_windows.h"

// Plays the engine's part in one process for plug-ins and tests. An engine record holds one
// messenger, an optional view and a list of registrars, and a registrar reaches the shared parts
// through its back pointer. A message from the test goes to the callback stored under its channel
// name, with a response record on the stack that collects the answers until the callback returns.
// Messages to Dart go straight to the test's sent-message callback and are not stored. Destroying
// the engine runs the registrars' destruction handlers first, while everything they can reach
// still exists.
struct FlutterDesktopMessageResponseHandle {
  std::vector<uint8_t> first_reply;
  // Counts every accepted call, including repeats, so a test can see a double answer: two answers
  // leave 2 here while first_reply keeps the first.
  int responses = 0;
  // Cleared as soon as the callback returns, which ends the time in which an answer counts.
  bool open = true;
};

// The user_data is borrowed: replacing or removing the callback drops the pointer without freeing
// it.
struct ChannelCallback {
  FlutterDesktopMessageCallback callback = nullptr;
  void* user_data = nullptr;
};

// Embedded in the engine, so its address is the same for all registrars and valid until the engine
// is deleted. A channel name has one callback across all plug-ins, and a later one replaces the
// earlier.
struct FlutterDesktopMessenger {
  std::map<std::string, ChannelCallback> channels;
  FlutterStandinSentMessageCallback sent = nullptr;
  void* sent_user_data = nullptr;
};

// Has no state; it only gives plug-ins a non-null address to hold, which lives as long as its
// registrar.
struct FlutterDesktopTextureRegistrar {};

struct FlutterDesktopView {
#if defined(_WIN32)
  HWND window = nullptr;
#endif
};

struct FlutterDesktopPluginRegistrar {
  // Not owned; the engine owns the registrar, so this pointer is valid for the registrar's whole
  // life.
  FlutterDesktopEngine* engine = nullptr;
  FlutterDesktopTextureRegistrar textures;
  FlutterDesktopOnPluginRegistrarDestroyed on_destroyed = nullptr;
};

#if defined(_WIN32)
// The registrar is kept so that unregistering removes only what was registered through the same
// one.
struct WindowProcDelegate {
  FlutterDesktopPluginRegistrarRef registrar;
  FlutterDesktopWindowProcCallback callback;
  void* user_data;
};
#endif

struct FlutterDesktopEngine {
  FlutterDesktopMessenger messenger;
  std::unique_ptr<FlutterDesktopView> view;  // null: headless
  // In creation order, so that shutdown runs the handlers in a fixed order.
  std::vector<std::pair<std::string, std::unique_ptr<FlutterDesktopPluginRegistrar>>> registrars;
  bool single_registrar = false;  // made by FlutterStandinCreateRegistrar
#if defined(_WIN32)
  std::vector<WindowProcDelegate> delegates;
#endif
};

namespace {

FlutterDesktopEngineRef NewEngine() { return new FlutterDesktopEngine(); }

// Marks the engine as belonging to its one registrar, which lets FlutterStandinDestroyRegistrar
// tear down both. Without the mark that call would do nothing and the engine would stay allocated.
FlutterDesktopPluginRegistrarRef SingleRegistrar(FlutterDesktopEngineRef engine) {
  engine->single_registrar = true;
  return FlutterDesktopEngineGetPluginRegistrar(engine, "");
}

}  // namespace

extern "C" {

FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(
    FlutterDesktopEngineRef engine, const char* plugin_name) {
  // A null name is mapped to a string first, because std::string must not be built from a null
  // pointer.
  const std::string name = plugin_name != nullptr ? plugin_name : "";
  for (auto& entry : engine->registrars) {
    if (entry.first == name) return entry.second.get();
  }
  auto registrar = std::make_unique<FlutterDesktopPluginRegistrar>();
  registrar->engine = engine;
  // The vector holds owning pointers, so growing it moves the pointers and not the registrars.
  // References handed out earlier stay valid.
  engine->registrars.emplace_back(name, std::move(registrar));
  return engine->registrars.back().second.get();
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  return &engine->messenger;
}

FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->engine->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  return &registrar->textures;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(
    FlutterDesktopPluginRegistrarRef registrar) {
  // Borrowed from the engine, and null for an engine made without a window, so callers must check
  // before asking for the HWND.
  return registrar->engine->view.get();
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopOnPluginRegistrarDestroyed callback) {
  // There is one slot per registrar: a second handler replaces the first, and null removes it.
  registrar->on_destroyed = callback;
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  if (callback == nullptr) {
    // Erasing a channel that has no callback is harmless, so removal may be repeated.
    messenger->channels.erase(channel);
    return;
  }
  messenger->channels[channel] = ChannelCallback{callback, user_data};
}

// Runs the observer synchronously on the caller's thread. The channel and message pointers belong
// to the sender, so an observer that needs them later must copy them. The result is true even when
// nobody observes.
bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef messenger, const char* channel,
                                 const uint8_t* message, size_t message_size) {
  if (messenger->sent != nullptr) {
    messenger->sent(channel, message, message_size, FlutterStandinCurrentThread(),
                    messenger->sent_user_data);
  }
  return true;
}

bool FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef,
                                         const FlutterDesktopMessageResponseHandle* handle,
                                         const uint8_t* data, size_t data_length) {
  // Handles live only while their message is being delivered; the const is the
  // caller's view, the engine owns the record.
  auto* record = const_cast<FlutterDesktopMessageResponseHandle*>(handle);
  if (record == nullptr || !record->open) return false;
  // The increment happens for each answer, but the data is taken only from the first. An empty
  // first answer leaves first_reply empty, and a later answer with data does not fill it.
  if (record->responses++ == 0 && data_length > 0) {
    record->first_reply.assign(data, data + data_length);
  }
  // True only for the first answer: the count is 1 then, and 2 or more for any repeat.
  return record->responses == 1;
}

FlutterDesktopEngineRef FlutterStandinCreateEngine(void) { return NewEngine(); }

void FlutterStandinDestroyEngine(FlutterDesktopEngineRef engine) {
  if (engine == nullptr) return;
  // Every handler runs before anything is freed, so a handler may still use the messenger or
  // another registrar. It must not request a registrar under a new name, since that would grow the
  // vector being walked.
  for (auto& entry : engine->registrars) {
    if (entry.second->on_destroyed != nullptr) entry.second->on_destroyed(entry.second.get());
  }
  delete engine;
}

FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrar(void) {
  return SingleRegistrar(NewEngine());
}

void FlutterStandinDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  if (registrar == nullptr) return;
  // Only the registrars made on their own; an engine's registrars go with it.
  if (registrar->engine->single_registrar) FlutterStandinDestroyEngine(registrar->engine);
}

FlutterDesktopEngineRef FlutterStandinRegistrarGetEngine(
    FlutterDesktopPluginRegistrarRef registrar) {
  return registrar->engine;
}

int FlutterStandinEngineDeliverMessage(FlutterDesktopEngineRef engine, const char* channel,
                                       const uint8_t* message, size_t message_size, uint8_t** reply,
                                       size_t* reply_size) {
  *reply = nullptr;
  *reply_size = 0;
  // A missing channel gives -1, which differs from 0, where a callback ran but did not answer.
  auto found = engine->messenger.channels.find(channel);
  if (found == engine->messenger.channels.end()) return -1;
  const ChannelCallback target = found->second;

  // Lives on this stack frame, so the callback has to answer before it returns; the pointer must
  // not be kept for later.
  FlutterDesktopMessageResponseHandle handle;
  const FlutterDesktopMessage delivered{sizeof(FlutterDesktopMessage), channel, message,
                                        message_size, &handle};
  target.callback(&engine->messenger, &delivered, target.user_data);
  handle.open = false;

  // An empty answer still counts in the result but leaves the reply null with size 0. For example,
  // one empty answer returns 1 with no buffer to free.
  if (handle.responses > 0 && !handle.first_reply.empty()) {
    *reply = static_cast<uint8_t*>(std::malloc(handle.first_reply.size()));
    // When the allocation fails the caller still gets the true count, with a null reply and size
    // 0.
    if (*reply == nullptr) return handle.responses;
    std::memcpy(*reply, handle.first_reply.data(), handle.first_reply.size());
    *reply_size = handle.first_reply.size();
  }
  return handle.responses;
}

int FlutterStandinDeliverMessage(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                                 const uint8_t* message, size_t message_size, uint8_t** reply,
                                 size_t* reply_size) {
  return FlutterStandinEngineDeliverMessage(registrar->engine, channel, message, message_size,
                                            reply, reply_size);
}

// Pairs with the malloc in the delivery and keeps allocation and release inside the same library.
// Null is accepted.
void FlutterStandinFreeReply(uint8_t* reply) { std::free(reply); }

void FlutterStandinSetSentMessageCallback(FlutterDesktopEngineRef engine,
                                          FlutterStandinSentMessageCallback callback,
                                          void* user_data) {
  engine->messenger.sent = callback;
  engine->messenger.sent_user_data = user_data;
}

uint64_t FlutterStandinCurrentThread(void) {
#if defined(_WIN32)
  return GetCurrentThreadId();
#else
  // The hash is meaningful only for comparison with other values from this function in the same
  // process, such as the one reported for a sent message.
  return std::hash<std::thread::id>()(std::this_thread::get_id());
#endif
}

#if defined(_WIN32)
HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view) { return view->window; }

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate,
    void* user_data) {
  // Appending sets the calling order. Duplicates are kept, so a delegate registered twice is
  // offered a message twice unless it handles the first offer.
  registrar->engine->delegates.push_back(WindowProcDelegate{registrar, delegate, user_data});
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate) {
  auto& delegates = registrar->engine->delegates;
  for (auto it = delegates.begin(); it != delegates.end();) {
    // Erasing returns the next element, so the iterator advances only when nothing is removed.
    // User data is not compared: with A, B, A registered through one registrar, removing A leaves
    // just B.
    it = it->registrar == registrar && it->callback == delegate ? delegates.erase(it) : it + 1;
  }
}

FlutterDesktopEngineRef FlutterStandinCreateEngineWithView(HWND window) {
  FlutterDesktopEngineRef engine = NewEngine();
  engine->view = std::make_unique<FlutterDesktopView>();
  engine->view->window = window;
  return engine;
}

FlutterDesktopPluginRegistrarRef FlutterStandinCreateRegistrarWithView(HWND window) {
  return SingleRegistrar(FlutterStandinCreateEngineWithView(window));
}

bool FlutterStandinHandleTopLevelWindowMessage(FlutterDesktopEngineRef engine, HWND window,
                                               UINT message, WPARAM wparam, LPARAM lparam,
                                               LRESULT* result) {
  // A copy: a delegate may unregister itself (or another) while it runs; only
  // those still registered are called.
  const std::vector<WindowProcDelegate> snapshot = engine->delegates;
  // Delegates added during this loop are not in the snapshot and first see the next message.
  for (const auto& candidate : snapshot) {
    // Worked out afresh for each candidate, because the delegate called just before may have
    // changed the list.
    bool registered = false;
    for (const auto& current : engine->delegates) {
      registered = registered || (current.callback == candidate.callback &&
                                  current.user_data == candidate.user_data);
    }
    if (registered &&
        candidate.callback(window, message, wparam, lparam, candidate.user_data, result)) {
      return true;
    }
  }
  return false;
}

static LRESULT CALLBACK TopLevelWindowProcedure(HWND window, UINT message, WPARAM wparam,
                                                LPARAM lparam) {
  auto* engine =
      reinterpret_cast<FlutterDesktopEngineRef>(GetWindowLongPtrW(window, GWLP_USERDATA));
  LRESULT result = 0;
  // The engine pointer is null until one is attached, including for the messages Windows sends
  // while the window is being created. Those go to the default handling.
  if (engine != nullptr &&
      FlutterStandinHandleTopLevelWindowMessage(engine, window, message, wparam, lparam, &result)) {
    return result;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND FlutterStandinCreateTopLevelWindow(void) {
  constexpr wchar_t kClass[] = L"flutter_standin_top_level";
  WNDCLASSEXW window_class{};
  window_class.cbSize = sizeof(window_class);
  window_class.lpfnWndProc = &TopLevelWindowProcedure;
  window_class.hInstance = GetModuleHandleW(nullptr);
  window_class.lpszClassName = kClass;
  RegisterClassExW(&window_class);  // fails harmlessly once registered
  // The class name works whether this call or an earlier one registered it. HWND_MESSAGE as parent
  // makes the window message-only.
  return CreateWindowExW(0, kClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         window_class.hInstance, nullptr);
}

void FlutterStandinAttachEngineToWindow(HWND window, FlutterDesktopEngineRef engine) {
  // The window stores a bare pointer and does not own the engine, so detach with null before
  // destroying an engine whose window lives on.
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(engine));
}
#endif

}  // extern "C"
