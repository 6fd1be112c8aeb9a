// wayglass_watch_bench: what watching the proxy settings costs, under the
// real registry. Prints two figures:
//  - idle: how often the watcher thread wakes while nothing changes (its
//    waits are counted through a decorator of the real calls);
//  - latency: from a registry write to the event on the platform thread,
//    through the built plug-in, the stand-in engine and a window's message loop.
#include <windows.h>

#include <flutter/method_call.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>
#include <wayglass/wayglass_c_api.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "internet_settings.h"
#include "proxy_watch.h"
#include "system_proxy_api.h"
#include "watch_api.h"

namespace {

constexpr wchar_t kKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr int kSamples = 20;

class CountingWatchApi : public proxy::WindowsWatchApi {
 public:
  std::atomic<int> wakeups{0};
  DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, DWORD milliseconds) override {
    const DWORD result = WindowsWatchApi::WaitForMultipleObjects(count, handles, milliseconds);
    ++wakeups;
    return result;
  }
};

double Milliseconds(LONGLONG ticks) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(ticks) / static_cast<double>(frequency.QuadPart);
}

LONGLONG Now() {
  LARGE_INTEGER now;
  QueryPerformanceCounter(&now);
  return now.QuadPart;
}

void WriteServer(const std::wstring& server) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS) return;
  RegSetValueExW(key, L"ProxyServer", 0, REG_SZ, reinterpret_cast<const BYTE*>(server.c_str()),
                 static_cast<DWORD>((server.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(key);
}

void MeasureIdle(DWORD idle_ms) {
  CountingWatchApi api;
  proxy::WindowsSystemProxyApi proxy_api;
  proxy::PendingSettings pending;
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  // Wine's WinINet writes into the watched key on its first query in a
  // process (the watch then wakes once and sends nothing); not idle time.
  proxy::QueryProxySettings(proxy_api, nullptr);
  Sleep(200);
  auto watcher = proxy::ProxyWatcher::Start(api, proxy_api, {window, WM_APP}, pending);
  if (!watcher) {
    std::printf("idle: the watch could not be armed\n");
    return;
  }
  Sleep(idle_ms);
  const int woken = api.wakeups.load();
  watcher.reset();
  DestroyWindow(window);
  std::printf("idle: %d wake-ups of the watcher thread in %lu ms without changes\n", woken,
              static_cast<unsigned long>(idle_ms));
}

struct Latency {
  std::vector<LONGLONG> arrivals;
};

void OnSent(const char* channel, const uint8_t*, size_t size, uint64_t, void* user_data) {
  if (std::string(channel) == "proxy/changes" && size > 0) {
    static_cast<Latency*>(user_data)->arrivals.push_back(Now());
  }
}

void Listen(FlutterDesktopEngineRef engine, const char* method) {
  const flutter::MethodCall<flutter::EncodableValue> call(method, nullptr);
  const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
  uint8_t* reply = nullptr;
  size_t size = 0;
  FlutterStandinEngineDeliverMessage(engine, "proxy/changes", message->data(), message->size(),
                                     &reply, &size);
  FlutterStandinFreeReply(reply);
}

// Pumps the window's messages until `count` events came or `limit_ms` passed.
void Pump(const Latency& latency, size_t count, DWORD limit_ms) {
  const ULONGLONG deadline = GetTickCount64() + limit_ms;
  for (ULONGLONG now = GetTickCount64(); now < deadline && latency.arrivals.size() < count;
       now = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(deadline - now), QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&message);
  }
}

void MeasureLatency() {
  const HWND window = FlutterStandinCreateTopLevelWindow();
  FlutterDesktopEngineRef engine = FlutterStandinCreateEngineWithView(window);
  FlutterStandinAttachEngineToWindow(window, engine);
  Latency latency;
  FlutterStandinSetSentMessageCallback(engine, &OnSent, &latency);
  WayglassCApiRegisterWithRegistrar(FlutterDesktopEngineGetPluginRegistrar(engine, "WayglassCApi"));
  Listen(engine, "listen");

  std::vector<double> samples;
  for (int i = 0; i < kSamples; ++i) {
    const LONGLONG written = Now();
    // From another thread, as another program would; the platform thread keeps pumping.
    std::thread writer([i] { WriteServer(L"127.0.0.1:" + std::to_wstring(20000 + i)); });
    Pump(latency, static_cast<size_t>(i + 1), 5000);
    writer.join();
    if (latency.arrivals.size() == static_cast<size_t>(i + 1)) {
      samples.push_back(Milliseconds(latency.arrivals.back() - written));
    }
    Pump(latency, static_cast<size_t>(i + 2), 100);  // let the watch settle between writes
  }
  Listen(engine, "cancel");
  FlutterStandinAttachEngineToWindow(window, nullptr);
  FlutterStandinDestroyEngine(engine);
  DestroyWindow(window);

  std::sort(samples.begin(), samples.end());
  if (samples.empty()) {
    std::printf("latency: no event arrived\n");
    return;
  }
  std::printf(
      "latency: registry write to event on the platform thread, %zu of %d writes: min %.1f ms, "
      "median %.1f ms, max %.1f ms (settle time %lu ms included)\n",
      samples.size(), kSamples, samples.front(), samples[samples.size() / 2], samples.back(),
      static_cast<unsigned long>(proxy::kSettleMilliseconds));
}

}  // namespace

int main() {
  const wayglass_test::InternetSettingsGuard guard;
  MeasureIdle(3000);
  MeasureLatency();
  return 0;
}
