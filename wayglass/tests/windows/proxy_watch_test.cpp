// The settings watch against the recording fakes: the exact calls of the
// loop (notify, wait, query, post), failures, and the stream side on the
// stand-in engine: the plug-in's own message-only window, made at listen and
// destroyed after the thread is stopped, with or without a view.
#include <gtest/gtest.h>

#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_call.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "proxy_changes.h"
#include "proxy_watch.h"
#include "recording_system_proxy_api.h"
#include "recording_watch_api.h"

namespace proxy {
namespace {

using Calls = std::vector<std::string>;
using Options = RecordingSystemProxyApi::ConnectionOptions;
using namespace std::chrono_literals;

const std::string kOpen =
    "RegOpenKeyExW HKCU Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings options=0 "
    "KEY_NOTIFY";
const std::string kNotify = "RegNotifyChangeKeyValue subtree filter=5 event2 async";
const std::string kQuery =
    "InternetQueryOptionW 75 len=32 size=32 conn=<lan> count=4 options=1,2,3,4";
const std::string kWaitBoth = "WaitForMultipleObjects event1 event2 infinite";
const std::string kSettle = "WaitForMultipleObjects event1 50";
const std::string kPost = "PostMessageW null-window 49443 0 0";
const Calls kClose = {"CloseHandle event2", "RegCloseKey"};
const Options kDirect{PROXY_TYPE_DIRECT, std::nullopt, std::nullopt, std::nullopt};
const Options kProxy{PROXY_TYPE_DIRECT | PROXY_TYPE_PROXY, L"127.0.0.1:7890", std::nullopt,
                     std::nullopt};

Calls Join(std::initializer_list<Calls> parts) {
  Calls all;
  for (const auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// One synchronous run of the loop on the test thread.
struct WatchRun {
  RecordingSystemProxyApi proxy;
  RecordingWatchApi api{proxy.calls};
  PendingSettings pending;
  std::vector<bool> ready;

  void Run() {
    const HANDLE stop = api.NewEvent(TRUE);
    proxy.calls.clear();
    RunProxyWatch(api, proxy, stop, WatchTarget{nullptr, 0xC123}, pending,
                  [this](bool ok) { ready.push_back(ok); });
  }
};

TEST(RunProxyWatch, ArmsReadsTheBaselineAndPostsOnlyRealChanges) {
  WatchRun run;
  run.proxy.connections[L""] = kDirect;
  // Wait 1: a change to our proxy; wait 3: a write that changes nothing; wait 5: stop.
  run.api.waits = {WAIT_OBJECT_0 + 1, WAIT_TIMEOUT, WAIT_OBJECT_0 + 1, WAIT_TIMEOUT, WAIT_OBJECT_0};
  run.api.before_wait = [&run](int number) {
    if (number == 2) run.proxy.connections[L""] = kProxy;
  };
  run.Run();
  EXPECT_EQ(run.ready, std::vector<bool>{true});
  const Calls change = {kWaitBoth, kSettle, kNotify, kQuery, "GlobalFree", kPost};
  const Calls same = {kWaitBoth, kSettle, kNotify, kQuery, "GlobalFree"};
  EXPECT_EQ(run.proxy.calls, Join({{kOpen, "CreateEventW event2 auto", kNotify, kQuery},
                                   change,
                                   same,
                                   {kWaitBoth},
                                   kClose}));
  const auto taken = run.pending.Take();
  ASSERT_TRUE(taken.has_value());
  EXPECT_TRUE(taken->enabled);
  EXPECT_EQ(taken->server, L"127.0.0.1:7890");
  EXPECT_FALSE(run.pending.Take().has_value());
  EXPECT_EQ(run.api.open_handles, 1);  // the test's stop event only
  EXPECT_TRUE(run.proxy.allocated.empty());
}

TEST(RunProxyWatch, EndsOnEveryFailureAndClosesWhatItOpened) {
  struct Case {
    const char* what;
    LSTATUS open_result;
    std::map<int, LSTATUS> notify_results;
    std::deque<DWORD> waits;
    bool armed;
    Calls expected;
  };
  const Case cases[] = {
      {"key cannot be opened", ERROR_ACCESS_DENIED, {}, {}, false, {kOpen}},
      {"first notification refused",
       ERROR_SUCCESS,
       {{1, ERROR_INVALID_HANDLE}},
       {},
       false,
       Join({{kOpen, "CreateEventW event2 auto", kNotify}, kClose})},
      {"re-arming refused",
       ERROR_SUCCESS,
       {{2, ERROR_INVALID_HANDLE}},
       {WAIT_OBJECT_0 + 1, WAIT_TIMEOUT},
       true,
       Join({{kOpen, "CreateEventW event2 auto", kNotify, kQuery, kWaitBoth, kSettle, kNotify},
             kClose})},
      {"wait failed",
       ERROR_SUCCESS,
       {},
       {WAIT_FAILED},
       true,
       Join({{kOpen, "CreateEventW event2 auto", kNotify, kQuery, kWaitBoth}, kClose})},
      {"stopped while settling",
       ERROR_SUCCESS,
       {},
       {WAIT_OBJECT_0 + 1, WAIT_OBJECT_0},
       true,
       Join({{kOpen, "CreateEventW event2 auto", kNotify, kQuery, kWaitBoth, kSettle}, kClose})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WatchRun run;
    run.api.open_result = c.open_result;
    run.api.notify_result_on_call = c.notify_results;
    run.api.waits = c.waits;
    run.Run();
    EXPECT_EQ(run.ready, std::vector<bool>{c.armed});
    EXPECT_EQ(run.proxy.calls, c.expected);
    EXPECT_EQ(run.api.posts, 0);
    EXPECT_EQ(run.api.open_handles, 1);
  }
}

TEST(RunProxyWatch, AnUnreadableBaselineMakesTheFirstReadableSettingsAChange) {
  WatchRun run;
  run.proxy.query_fails = true;
  run.api.waits = {WAIT_OBJECT_0 + 1, WAIT_TIMEOUT, WAIT_OBJECT_0 + 1, WAIT_TIMEOUT, WAIT_OBJECT_0};
  run.api.before_wait = [&run](int number) {
    if (number == 4) run.proxy.query_fails = false;
  };
  run.Run();
  EXPECT_EQ(run.api.posts, 1);
  EXPECT_TRUE(run.pending.Take().has_value());
}

// The stream side on a stand-in engine, headless or with a real hidden window
// as its view (which the plug-in never uses).
class ProxyChangesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    view_window_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(view_window_, nullptr);
  }
  void TearDown() override {
    changes_.reset();
    if (engine_ != nullptr) FlutterStandinDestroyRegistrar(engine_);
    DestroyWindow(view_window_);
  }

  void Make(bool with_view) {
    engine_ = with_view ? FlutterStandinCreateRegistrarWithView(view_window_)
                        : FlutterStandinCreateRegistrar();
    auto* registrar = flutter::PluginRegistrarManager::GetInstance()
                          ->GetRegistrar<flutter::PluginRegistrarWindows>(engine_);
    FlutterStandinSetSentMessageCallback(FlutterStandinRegistrarGetEngine(engine_), &OnSent, this);
    changes_ = std::make_unique<ProxyChanges>(api_, proxy_);
    flutter::EventChannel<flutter::EncodableValue> channel(
        registrar->messenger(), "proxy/changes", &flutter::StandardMethodCodec::GetInstance());
    ProxyChanges* changes = changes_.get();
    channel.SetStreamHandler(
        std::make_unique<flutter::StreamHandlerFunctions<flutter::EncodableValue>>(
            [changes](const auto*, auto&& sink) {
              changes->Listen(std::move(sink));
              return std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>();
            },
            [changes](const auto*) {
              changes->Cancel();
              return std::unique_ptr<flutter::StreamHandlerError<flutter::EncodableValue>>();
            }));
  }

  void Send(const char* method) {
    const flutter::MethodCall<flutter::EncodableValue> call(method, nullptr);
    const auto message = flutter::StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(FlutterStandinDeliverMessage(engine_, "proxy/changes", message->data(),
                                           message->size(), &reply, &size),
              1);
    FlutterStandinFreeReply(reply);
  }

  // Waits until the log has `count` lines (the watcher thread writes some).
  bool LogReaches(size_t count) {
    return api_.WaitFor([this, count] { return watch_log_.size() >= count; }, 10s);
  }

  static void OnSent(const char* channel, const uint8_t*, size_t, uint64_t thread,
                     void* user_data) {
    auto* self = static_cast<ProxyChangesTest*>(user_data);
    self->sent_.push_back(channel);
    self->sent_threads_.push_back(thread);
  }

  HWND view_window_ = nullptr;
  FlutterDesktopPluginRegistrarRef engine_ = nullptr;
  std::vector<std::string> watch_log_;
  RecordingSystemProxyApi proxy_;
  RecordingWatchApi api_{watch_log_};
  std::unique_ptr<ProxyChanges> changes_;
  std::vector<std::string> sent_;
  std::vector<uint64_t> sent_threads_;
};

const Calls kMakeWindow = {"GetModuleHandleExW from-address unchanged-refcount",
                           "RegisterClassExW class1 module procedure",
                           "CreateWindowExW class1 HWND_MESSAGE module param"};
const Calls kStartWatch = {"CreateEventW event1 manual", kOpen, "CreateEventW event2 auto",
                           "RegNotifyChangeKeyValue subtree filter=5 event2 async", kWaitBoth};
// The thread stopped and joined, its handles closed, and only then the window.
const Calls kStopAll = {"SetEvent event1",       "CloseHandle event2",
                        "RegCloseKey",           "CloseHandle event1",
                        "DestroyWindow window1", "UnregisterClassW class1 module"};

TEST_F(ProxyChangesTest, HeadlessListenMakesItsOwnWindowThenWatchesAndCancelUndoesBoth) {
  Make(false);
  Send("listen");
  ASSERT_TRUE(LogReaches(kMakeWindow.size() + kStartWatch.size()));
  EXPECT_EQ(api_.last_window_param != nullptr, true);
  EXPECT_EQ(changes_->window(), api_.last_window);
  ASSERT_EQ(api_.class_names.size(), 1u);
  EXPECT_EQ(api_.class_names[0].rfind(MessageWindow::kClassPrefix, 0), 0u);
  Send("cancel");
  EXPECT_EQ(watch_log_, Join({kMakeWindow, kStartWatch, kStopAll}));
  EXPECT_EQ(changes_->window(), nullptr);
  EXPECT_EQ(api_.open_handles, 0);
  EXPECT_EQ(api_.open_windows, 0);
  EXPECT_EQ(api_.registered_classes, 0);
}

TEST_F(ProxyChangesTest, WithAViewTheSameOwnWindowIsUsedAndTheViewIsLeftAlone) {
  Make(true);
  Send("listen");
  ASSERT_TRUE(LogReaches(kMakeWindow.size() + kStartWatch.size()));
  EXPECT_NE(changes_->window(), view_window_);
  // No top-level window delegate: the view's window messages pass on.
  LRESULT result = 0;
  EXPECT_FALSE(FlutterStandinHandleTopLevelWindowMessage(FlutterStandinRegistrarGetEngine(engine_),
                                                         view_window_, MessageWindow::kMessage, 0,
                                                         0, &result));
  Send("cancel");
  EXPECT_EQ(watch_log_, Join({kMakeWindow, kStartWatch, kStopAll}));
}

TEST_F(ProxyChangesTest, ASecondListenKeepsTheOneWindowAndWatcher) {
  Make(false);
  Send("listen");
  Send("listen");
  ASSERT_TRUE(LogReaches(kMakeWindow.size() + kStartWatch.size()));
  EXPECT_EQ(api_.opens, 1);
  EXPECT_EQ(api_.open_windows, 1);
  EXPECT_EQ(api_.open_handles, 3);
  Send("cancel");
  EXPECT_EQ(watch_log_, Join({kMakeWindow, kStartWatch, kStopAll}));
}

TEST_F(ProxyChangesTest, DestroyingThePluginWhileWatchingStopsTheThreadThenDestroysTheWindow) {
  Make(false);
  Send("listen");
  ASSERT_TRUE(LogReaches(kMakeWindow.size() + kStartWatch.size()));
  changes_.reset();
  EXPECT_EQ(watch_log_, Join({kMakeWindow, kStartWatch, kStopAll}));
  EXPECT_EQ(api_.open_handles, 0);
  EXPECT_EQ(api_.open_windows, 0);
  EXPECT_EQ(api_.registered_classes, 0);
}

TEST_F(ProxyChangesTest, NoWindowMeansNoWatchAndNothingLeft) {
  struct Case {
    const char* what;
    bool module, register_class, create_window;
    Calls expected;
  };
  const Case cases[] = {
      {"module unknown", false, true, true, {kMakeWindow[0]}},
      {"class refused", true, false, true, {kMakeWindow[0], kMakeWindow[1]}},
      {"window refused", true, true, false,
       Join({kMakeWindow, {"UnregisterClassW class1 module"}})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    watch_log_.clear();
    api_.class_names.clear();
    api_.module_result = c.module;
    api_.register_class_result = c.register_class;
    api_.create_window_result = c.create_window;
    changes_.reset();
    if (engine_ != nullptr) FlutterStandinDestroyRegistrar(engine_);
    Make(false);
    Send("listen");
    EXPECT_EQ(watch_log_, c.expected);
    EXPECT_EQ(api_.opens, 0);
    EXPECT_EQ(api_.registered_classes, 0);
    EXPECT_EQ(changes_->window(), nullptr);
    Send("cancel");
    EXPECT_EQ(watch_log_, c.expected);
  }
}

TEST_F(ProxyChangesTest, AWatcherThatFailedTakesItsWindowAlongAndTheNextListenStartsBoth) {
  Make(false);
  // Listen 1: the first notification is refused, so no watcher runs and the
  // window goes again. Listen 2: armed, but re-arming after the first change
  // is refused, so the thread ends (the window stays until the next listen).
  api_.notify_result_on_call = {{1, ERROR_INVALID_HANDLE}, {3, ERROR_INVALID_HANDLE}};
  api_.waits = {WAIT_OBJECT_0 + 1, WAIT_TIMEOUT};
  Send("listen");
  EXPECT_EQ(api_.opens, 1);
  EXPECT_EQ(api_.open_handles, 0);
  EXPECT_EQ(api_.open_windows, 0);
  EXPECT_EQ(api_.registered_classes, 0);
  EXPECT_EQ(watch_log_.back(), "UnregisterClassW class1 module");
  Send("listen");
  EXPECT_TRUE(api_.WaitFor([this] { return api_.opens == 2 && api_.open_handles == 1; }, 10s));
  EXPECT_EQ(api_.open_windows, 1);
  Send("listen");
  EXPECT_TRUE(api_.WaitFor([this] { return api_.opens == 3 && api_.open_handles == 3; }, 10s));
  EXPECT_EQ(api_.open_windows, 1);  // the same window
  EXPECT_EQ(api_.class_names.size(), 2u);
  Send("cancel");
  EXPECT_TRUE(api_.WaitFor([this] { return api_.open_handles == 0; }, 10s));
  EXPECT_EQ(api_.open_windows, 0);
  EXPECT_EQ(api_.registered_classes, 0);
}

TEST_F(ProxyChangesTest, ThePostedMessageSendsTheNewestSettingsOnceOnThePlatformThread) {
  Make(false);
  proxy_.connections[L""] = kDirect;
  api_.waits = {WAIT_OBJECT_0 + 1, WAIT_TIMEOUT};
  api_.before_wait = [this](int number) {
    if (number == 2) proxy_.connections[L""] = kProxy;
  };
  Send("listen");
  ASSERT_TRUE(api_.WaitFor([this] { return api_.posts == 1; }, 10s));
  {
    const auto held = api_.lock();
    EXPECT_NE(std::find(watch_log_.begin(), watch_log_.end(), "PostMessageW window1 WM_APP 0 0"),
              watch_log_.end());
  }
  // What the window's procedure does with the message.
  changes_->SendPending();
  EXPECT_EQ(sent_, std::vector<std::string>{"proxy/changes"});
  EXPECT_EQ(sent_threads_, std::vector<uint64_t>{FlutterStandinCurrentThread()});
  changes_->SendPending();  // nothing pending: nothing sent
  EXPECT_EQ(sent_.size(), 1u);

  Send("cancel");
  changes_->SendPending();
  EXPECT_EQ(sent_.size(), 1u);
}

}  // namespace
}  // namespace proxy
