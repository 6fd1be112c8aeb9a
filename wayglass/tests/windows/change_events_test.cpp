// "proxy/changes" with the built plug-in against the prefix's real registry
// and WinINet, in an engine with a view (a message-only window plays the
// app's top-level window) and in headless engines; the test thread is the
// platform thread, its message loop the one the plug-in's own window uses.
#include <gtest/gtest.h>

#include <windows.h>
#include <tlhelp32.h>

#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>
#include <wayglass/wayglass_c_api.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "internet_settings.h"

namespace {

using flutter::EncodableMap;
using flutter::EncodableValue;

constexpr DWORD kEventWaitMs = 10000;  // generous: a loaded machine
constexpr DWORD kQuietMs = 1000;       // how long "no event" is watched for

struct Event {
  EncodableValue value;
  uint64_t thread;
};

class Decoded : public flutter::MethodResult<EncodableValue> {
 public:
  EncodableValue value;

 protected:
  void SuccessInternal(const EncodableValue* event) override {
    if (event != nullptr) value = *event;
  }
  void ErrorInternal(const std::string&, const std::string&, const EncodableValue*) override {}
  void NotImplementedInternal() override {}
};

// Runs a program of the prefix (reg.exe) to its end.
DWORD RunProgram(std::wstring command) {
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(nullptr, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return ~0u;
  }
  DWORD code = ~0u;
  if (WaitForSingleObject(process.hProcess, 60000) == WAIT_OBJECT_0) {
    GetExitCodeProcess(process.hProcess, &code);
  }
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

DWORD SetProxyServerFromAnotherProcess(const std::wstring& server) {
  return RunProgram(
      L"reg.exe add \"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\" "
      L"/v ProxyServer /t REG_SZ /d " +
      server + L" /f");
}

// The handles this process holds. Wine's GetProcessHandleCount answers 0, so
// there the system's handle list (which Wine's server keeps) is counted.
DWORD CountOwnHandles() {
  DWORD count = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &count) && count > 0) return count;
  struct Entry {
    ULONG owner;
    BYTE type;
    BYTE flags;
    USHORT value;
    PVOID object;
    ULONG access;
  };
  struct Table {
    ULONG count;
    Entry entries[1];
  };
  using Query = LONG(WINAPI*)(ULONG, PVOID, ULONG, PULONG);
  const auto query = reinterpret_cast<Query>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQuerySystemInformation")));
  if (query == nullptr) return 0;
  constexpr ULONG kSystemHandleInformation = 16;
  constexpr LONG kLengthMismatch = static_cast<LONG>(0xC0000004);
  std::vector<uint8_t> buffer(1 << 16);
  LONG status = kLengthMismatch;
  for (int attempt = 0; attempt < 8 && status == kLengthMismatch; ++attempt) {
    ULONG needed = 0;
    status =
        query(kSystemHandleInformation, buffer.data(), static_cast<ULONG>(buffer.size()), &needed);
    if (status == kLengthMismatch)
      buffer.resize(std::max<size_t>(buffer.size() * 2, needed + 4096));
  }
  if (status != 0) return 0;
  const auto* table = reinterpret_cast<const Table*>(buffer.data());
  for (ULONG i = 0; i < table->count; ++i) {
    if (table->entries[i].owner == GetCurrentProcessId()) ++count;
  }
  return count;
}

// The plug-in's message-only windows (by the prefix of their class names).
int CountPluginWindows() {
  int count = 0;
  for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
       window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr)) {
    wchar_t name[256] = {};
    if (GetClassNameW(window, name, 256) > 0 &&
        std::wstring(name).rfind(L"wayglass.proxy.changes.", 0) == 0) {
      ++count;
    }
  }
  return count;
}

// The identifiers of this process's threads.
std::set<DWORD> OwnThreads() {
  std::set<DWORD> threads;
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return threads;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) threads.insert(entry.th32ThreadID);
  }
  CloseHandle(snapshot);
  return threads;
}

EncodableValue Text(const char* text) { return EncodableValue(text); }

class ChangeEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_ = FlutterStandinCreateTopLevelWindow();
    ASSERT_NE(window_, nullptr);
    // The settings the test starts from: our proxy off, a known server.
    ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:1"), 0u);
    Call("StopProxy", EncodableValue());
  }
  void TearDown() override {
    Shutdown();
    DestroyWindow(window_);
  }

  void Start() {
    engine_ = FlutterStandinCreateEngineWithView(window_);
    FlutterStandinAttachEngineToWindow(window_, engine_);
    FlutterStandinSetSentMessageCallback(engine_, &OnSent, this);
    WayglassCApiRegisterWithRegistrar(
        FlutterDesktopEngineGetPluginRegistrar(engine_, "WayglassCApi"));
  }
  // An engine without a view: nothing but the message loop of this thread.
  void StartHeadless() {
    engine_ = FlutterStandinCreateEngine();
    FlutterStandinSetSentMessageCallback(engine_, &OnSent, this);
    WayglassCApiRegisterWithRegistrar(
        FlutterDesktopEngineGetPluginRegistrar(engine_, "WayglassCApi"));
  }
  void Shutdown() {
    if (engine_ == nullptr) return;
    FlutterStandinAttachEngineToWindow(window_, nullptr);
    FlutterStandinDestroyEngine(engine_);
    engine_ = nullptr;
  }

  // One call on a channel of a running engine, or of a short-lived one.
  void Call(const char* method, const EncodableValue& arguments, const char* channel = "proxy") {
    const bool own_engine = engine_ == nullptr;
    if (own_engine) Start();
    const flutter::MethodCall<EncodableValue> call(method,
                                                   std::make_unique<EncodableValue>(arguments));
    const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(FlutterStandinEngineDeliverMessage(engine_, channel, message->data(), message->size(),
                                                 &reply, &size),
              1);
    FlutterStandinFreeReply(reply);
    if (own_engine) Shutdown();
  }

  // Runs the message loop until `count` events came or the time is up.
  void Pump(size_t count, DWORD milliseconds) {
    const ULONGLONG deadline = GetTickCount64() + milliseconds;
    for (ULONGLONG now = GetTickCount64(); now < deadline && events_.size() < count;
         now = GetTickCount64()) {
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
    }
  }

  EncodableValue Field(size_t index, const char* key) const {
    const auto& map = std::get<EncodableMap>(events_.at(index).value);
    return map.at(EncodableValue(key));
  }

  static void OnSent(const char* channel, const uint8_t* message, size_t size, uint64_t thread,
                     void* user_data) {
    if (std::string(channel) != "proxy/changes") return;
    Decoded decoded;
    flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(message, size,
                                                                                 &decoded);
    static_cast<ChangeEventsTest*>(user_data)->events_.push_back(Event{decoded.value, thread});
  }

  const wayglass_test::InternetSettingsGuard guard_;
  HWND window_ = nullptr;
  FlutterDesktopEngineRef engine_ = nullptr;
  std::vector<Event> events_;
};

TEST_F(ChangeEventsTest, OneEventPerRealChangeOnThePlatformThread) {
  Start();
  Call("listen", EncodableValue(), "proxy/changes");

  EncodableMap start{{Text("port"), EncodableValue(int32_t{7890})},
                     {Text("bypassDomain"), EncodableValue(flutter::EncodableList{})}};
  Call("StartProxy", EncodableValue(start));
  Pump(1, kEventWaitMs);
  Pump(2, kQuietMs);  // its several writes give one event, not more
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(Field(0, "enabled"), EncodableValue(true));
  EXPECT_EQ(Field(0, "server"), Text("127.0.0.1:7890"));
  EXPECT_EQ(Field(0, "own"), EncodableValue());

  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7891"), 0u);
  Pump(2, kEventWaitMs);
  Pump(3, kQuietMs);
  ASSERT_EQ(events_.size(), 2u);
  EXPECT_EQ(Field(1, "server"), Text("127.0.0.1:7891"));

  // The same value written again: a registry change, but no settings change.
  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7891"), 0u);
  Pump(3, kQuietMs);
  EXPECT_EQ(events_.size(), 2u);

  for (const auto& event : events_) EXPECT_EQ(event.thread, uint64_t{GetCurrentThreadId()});
}

TEST_F(ChangeEventsTest, NothingAfterCancel) {
  Start();
  Call("listen", EncodableValue(), "proxy/changes");
  Call("cancel", EncodableValue(), "proxy/changes");
  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7892"), 0u);
  Pump(1, kQuietMs);
  EXPECT_TRUE(events_.empty());

  // Listening again works.
  Call("listen", EncodableValue(), "proxy/changes");
  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7893"), 0u);
  Pump(1, kEventWaitMs);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(Field(0, "server"), Text("127.0.0.1:7893"));
}

TEST_F(ChangeEventsTest, DestroyingTheRegistrarWhileWatchingLeavesNoHandle) {
  // Warm up whatever the process creates once (threads, registry, WinINet).
  Start();
  Call("listen", EncodableValue(), "proxy/changes");
  Shutdown();

  const DWORD before = CountOwnHandles();
  ASSERT_GT(before, 0u);
  Start();
  Call("listen", EncodableValue(), "proxy/changes");
  Call("listen", EncodableValue(), "proxy/changes");
  const DWORD during = CountOwnHandles();
  Shutdown();
  EXPECT_EQ(CountOwnHandles(), before);
  EXPECT_GT(during, before);  // the watch did hold handles
}

TEST_F(ChangeEventsTest, AHeadlessEngineGetsExactlyOneEventAndShutdownEndsWindowAndThread) {
  // Warm up whatever the process creates once (threads, registry, WinINet).
  StartHeadless();
  Call("listen", EncodableValue(), "proxy/changes");
  Shutdown();
  ASSERT_EQ(CountPluginWindows(), 0);

  StartHeadless();
  const std::set<DWORD> before = OwnThreads();
  Call("listen", EncodableValue(), "proxy/changes");
  EXPECT_EQ(CountPluginWindows(), 1);
  std::vector<HANDLE> started;
  for (const DWORD id : OwnThreads()) {
    if (before.count(id) == 0) started.push_back(OpenThread(SYNCHRONIZE, FALSE, id));
  }
  ASSERT_EQ(started.size(), 1u);  // the watcher
  ASSERT_NE(started[0], nullptr);

  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7894"), 0u);
  Pump(1, kEventWaitMs);
  Pump(2, kQuietMs);
  ASSERT_EQ(events_.size(), 1u);
  EXPECT_EQ(Field(0, "server"), Text("127.0.0.1:7894"));
  EXPECT_EQ(Field(0, "own"), EncodableValue());
  EXPECT_EQ(events_[0].thread, uint64_t{GetCurrentThreadId()});

  // Engine shutdown: the thread has ended and the window is gone.
  Shutdown();
  EXPECT_EQ(WaitForSingleObject(started[0], 0), WAIT_OBJECT_0);
  CloseHandle(started[0]);
  EXPECT_EQ(CountPluginWindows(), 0);
}

TEST_F(ChangeEventsTest, EveryHeadlessEngineOfTheProcessGetsItsEvent) {
  // A second engine, as in a multi-window app, with its own plug-in instance.
  std::vector<Event> second_events;
  FlutterDesktopEngineRef second = FlutterStandinCreateEngine();
  FlutterStandinSetSentMessageCallback(
      second,
      [](const char* channel, const uint8_t*, size_t, uint64_t thread, void* user_data) {
        if (std::string(channel) != "proxy/changes") return;
        static_cast<std::vector<Event>*>(user_data)->push_back(Event{EncodableValue(), thread});
      },
      &second_events);
  WayglassCApiRegisterWithRegistrar(FlutterDesktopEngineGetPluginRegistrar(second, "WayglassCApi"));
  StartHeadless();
  Call("listen", EncodableValue(), "proxy/changes");
  const flutter::MethodCall<EncodableValue> listen("listen", nullptr);
  const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(listen);
  uint8_t* reply = nullptr;
  size_t size = 0;
  EXPECT_EQ(FlutterStandinEngineDeliverMessage(second, "proxy/changes", message->data(),
                                               message->size(), &reply, &size),
            1);
  FlutterStandinFreeReply(reply);
  EXPECT_EQ(CountPluginWindows(), 2);

  ASSERT_EQ(SetProxyServerFromAnotherProcess(L"127.0.0.1:7895"), 0u);
  const ULONGLONG deadline = GetTickCount64() + kEventWaitMs;
  // Pump(2, ...) runs the loop for the whole slice: this engine expects one event.
  while ((events_.empty() || second_events.empty()) && GetTickCount64() < deadline) Pump(2, 20);
  Pump(2, kQuietMs);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(second_events.size(), 1u);

  FlutterStandinDestroyEngine(second);
  EXPECT_EQ(CountPluginWindows(), 1);
  Shutdown();
  EXPECT_EQ(CountPluginWindows(), 0);
}

}  // namespace
