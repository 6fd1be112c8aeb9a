// Event channels on the stand-in engine: "listen" and "cancel" answers, what
// a sink sends, the sending thread; the view and the top-level window's delegates.
#include <gtest/gtest.h>

#include <flutter_standin_testing.h>

#include <memory>
#include <string>
#include <vector>

#include "flutter/event_channel.h"
#include "flutter/event_stream_handler_functions.h"
#include "flutter/plugin_registrar_windows.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// Exercises event channels from both ends: a call is delivered to the engine as if it came from
// the other side, and whatever the plugin sends is caught by a callback and kept as a Sent record.
// The fixture creates one engine registrar per test and passes itself to the callback, so records
// arrive in sending order in sent_. On Windows a further test routes window messages through the
// delegates of two registrars on one engine, and checks who sees them and for how long.
struct Sent {
  std::string channel;
  Bytes message;
  uint64_t thread;
};

class EventChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = FlutterStandinCreateRegistrar();
    // The callback belongs to this engine and keeps a pointer to the fixture, so the engine is
    // destroyed in TearDown, while the fixture still exists.
    FlutterStandinSetSentMessageCallback(FlutterStandinRegistrarGetEngine(engine_), &OnSent, this);
  }
  void TearDown() override { FlutterStandinDestroyRegistrar(engine_); }

  PluginRegistrarWindows* Registrar() {
    // The manager keeps one wrapper per engine handle, so repeated calls return the same object.
    return PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(engine_);
  }

  // Delivers one encoded call to the "events" channel and returns the raw reply. It expects
  // exactly one answer, so it cannot be used for a channel without a handler.
  Bytes Call(const std::string& method, const EncodableValue& arguments = EncodableValue()) {
    const MethodCall<EncodableValue> call(method, std::make_unique<EncodableValue>(arguments));
    const auto message = StandardMethodCodec::GetInstance().EncodeMethodCall(call);
    uint8_t* reply = nullptr;
    size_t size = 0;
    EXPECT_EQ(FlutterStandinDeliverMessage(engine_, "events", message->data(), message->size(),
                                           &reply, &size),
              1);
    // The reply is copied before its buffer is handed back to the engine.
    Bytes bytes(reply, reply + size);
    FlutterStandinFreeReply(reply);
    return bytes;
  }

  // Static so that it can be passed as a plain function pointer; the fixture comes back through
  // user_data. The bytes are copied into the record, which is read long after the callback has
  // returned.
  static void OnSent(const char* channel, const uint8_t* message, size_t size, uint64_t thread,
                     void* user_data) {
    static_cast<EventChannelTest*>(user_data)->sent_.push_back(
        Sent{channel, Bytes(message, message + size), thread});
  }

  FlutterDesktopPluginRegistrarRef engine_ = nullptr;
  std::vector<Sent> sent_;
};

TEST_F(EventChannelTest, ListenHandsOverASinkWhoseEventsGoOutAsEnvelopes) {
  // Kept outside the handler so that events can be sent after the listen call has returned. The
  // handler captures these locals by reference, and they are declared before the channel.
  std::unique_ptr<EventSink<EncodableValue>> sink;
  std::vector<EncodableValue> listen_arguments;
  int cancels = 0;
  EventChannel<EncodableValue> channel(Registrar()->messenger(), "events",
                                       &StandardMethodCodec::GetInstance());
  channel.SetStreamHandler(std::make_unique<StreamHandlerFunctions<EncodableValue>>(
      [&](const EncodableValue* arguments, std::unique_ptr<EventSink<EncodableValue>>&& events) {
        listen_arguments.push_back(arguments ? *arguments : EncodableValue());
        sink = std::move(events);
        // A null error accepts the listener, which gives the success envelope {0, 0} checked
        // below.
        return std::unique_ptr<StreamHandlerError<EncodableValue>>();
      },
      [&](const EncodableValue*) {
        ++cancels;
        // Returning an error refuses the cancel; its null details become the last 0 in the reply.
        return std::make_unique<StreamHandlerError<EncodableValue>>("E", "m", nullptr);
      }));

  EXPECT_EQ(Call("listen", EncodableValue(int32_t{5})), (Bytes{0, 0}));
  EXPECT_EQ(listen_arguments, std::vector<EncodableValue>{EncodableValue(int32_t{5})});
  ASSERT_NE(sink, nullptr);
  sink->Success(EncodableValue(true));
  sink->Error("code", "text");
  sink->EndOfStream();
  // Stops the test before the indexing below if a message is missing.
  ASSERT_EQ(sent_.size(), 3u);
  EXPECT_EQ(sent_[0].channel, "events");
  EXPECT_EQ(sent_[0].message, (Bytes{0, 1}));
  // Status 1, the code and the message as strings of four bytes, then null for the details that
  // were not given.
  EXPECT_EQ(sent_[1].message, (Bytes{1, 7, 4, 'c', 'o', 'd', 'e', 7, 4, 't', 'e', 'x', 't', 0}));
  // The end of the stream is an empty message, not an envelope.
  EXPECT_TRUE(sent_[2].message.empty());
  for (const auto& message : sent_) EXPECT_EQ(message.thread, FlutterStandinCurrentThread());

  // A refused cancel answers an error envelope; other methods are not implemented.
  EXPECT_EQ(Call("cancel"), (Bytes{1, 7, 1, 'E', 7, 1, 'm', 0}));
  EXPECT_EQ(cancels, 1);
  // Method names are case-sensitive: "Listen" is not "listen", and an empty reply means not
  // implemented.
  EXPECT_TRUE(Call("Listen").empty());
}

TEST_F(EventChannelTest, AHeadlessEngineHasNoView) { EXPECT_EQ(Registrar()->GetView(), nullptr); }

#if defined(_WIN32)
TEST(TopLevelWindowDelegates, RunInOrderUntilOneHandlesAndGoWithTheirRegistrar) {
  // HWND_MESSAGE makes a message-only window, which is never shown but gives the engine a real
  // handle to report as its view.
  const HWND window =
      CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  FlutterDesktopEngineRef engine = FlutterStandinCreateEngineWithView(window);
  // Two plugin names on one engine give two registrars, so the order and lifetime of their
  // delegates can be told apart.
  auto* first = PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(
      FlutterDesktopEngineGetPluginRegistrar(engine, "First"));
  auto* second = PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(
      FlutterDesktopEngineGetPluginRegistrar(engine, "Second"));
  ASSERT_NE(first->GetView(), nullptr);
  EXPECT_EQ(first->GetView()->GetNativeWindow(), window);

  std::vector<std::string> seen;
  const int passing = first->RegisterTopLevelWindowProcDelegate(
      [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        seen.push_back("first " + std::to_string(message));
        // An empty optional passes the message on to the next delegate; a value ends the search
        // and becomes the result.
        return std::nullopt;
      });
  second->RegisterTopLevelWindowProcDelegate(
      [&](HWND, UINT message, WPARAM, LPARAM) -> std::optional<LRESULT> {
        seen.push_back("second " + std::to_string(message));
        return message == WM_USER ? std::optional<LRESULT>(7) : std::nullopt;
      });

  LRESULT result = 0;
  // The first delegate passes WM_USER on and the second answers it with 7. WM_USER + 1 below is
  // handled by neither, so the call returns false.
  EXPECT_TRUE(FlutterStandinHandleTopLevelWindowMessage(engine, window, WM_USER, 0, 0, &result));
  EXPECT_EQ(result, 7);
  EXPECT_FALSE(
      FlutterStandinHandleTopLevelWindowMessage(engine, window, WM_USER + 1, 0, 0, &result));
  // WM_USER is 1024. Both delegates see both messages because the first never claims one, and they
  // run in the order they were registered.
  EXPECT_EQ(seen,
            (std::vector<std::string>{"first 1024", "second 1024", "first 1025", "second 1025"}));

  seen.clear();
  // Removes only the delegate with this id; the other registrar's delegate still gets the next
  // message.
  first->UnregisterTopLevelWindowProcDelegate(passing);
  FlutterStandinHandleTopLevelWindowMessage(engine, window, WM_USER + 1, 0, 0, &result);
  EXPECT_EQ(seen, std::vector<std::string>{"second 1025"});

  // The engine's shutdown deletes the registrars, and with them their delegates.
  FlutterStandinDestroyEngine(engine);
  // The window is created by the test and outlives the engine, so the test destroys it.
  DestroyWindow(window);
}
#endif

}  // namespace
}  // namespace flutter
