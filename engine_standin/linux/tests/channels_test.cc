// Channels through the testing entry points: calls answered once, borrowed
// calls, stream handlers, and engine shutdown releasing every handler.
#include <flutter_linux_standin_testing.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Drives method and event channels by delivering encoded messages to a registry's messenger and
// comparing the replies with envelopes built by the testing encoder. The handlers get a Recorder
// as their user data and note there what reached them, so it has to outlive the registry. Replies
// come back through an out pointer that the test releases itself.
std::vector<uint8_t> Data(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return std::vector<uint8_t>(data, data + size);
}

struct Recorder {
  int calls = 0;
  int destroyed = 0;
  std::string last_name;
};

// The first answer must succeed and the second must fail with an error set. The checks run inside
// the handler, while the call is still being delivered.
void AnswerTwice(FlMethodChannel*, FlMethodCall* call, gpointer data) {
  auto* recorder = static_cast<Recorder*>(data);
  ++recorder->calls;
  recorder->last_name = fl_method_call_get_name(call);
  g_autoptr(FlValue) result = fl_value_new_bool(true);
  EXPECT_TRUE(fl_method_call_respond_success(call, result, nullptr));
  g_autoptr(GError) error = nullptr;
  // Passing an error location lets the test see that the refusal is reported and not just returned
  // as false.
  EXPECT_FALSE(fl_method_call_respond_not_implemented(call, &error));
  EXPECT_NE(error, nullptr);
}

void CountDestroy(gpointer data) { ++static_cast<Recorder*>(data)->destroyed; }

// Sends its event before it returns, so the event leaves while the listen call is still
// unanswered. Returning null accepts the listener.
FlMethodErrorResponse* Listen(FlEventChannel* channel, FlValue*, gpointer data) {
  ++static_cast<Recorder*>(data)->calls;
  g_autoptr(FlValue) event = fl_value_new_int(1);
  EXPECT_TRUE(fl_event_channel_send(channel, event, nullptr, nullptr));
  return nullptr;
}

FlMethodErrorResponse* Refuse(FlEventChannel*, FlValue*, gpointer) {
  // The returned error becomes the reply to the cancel call; the caller takes over the response
  // object.
  return fl_method_error_response_new("busy", "no", nullptr);
}

TEST(LinuxChannelsTest, ACallIsAnsweredOnceAndShutdownReleasesTheHandler) {
  Recorder recorder;
  FlPluginRegistry* registry = fl_standin_registry_new();
  {
    // The registrar, codec and channel handles are dropped at the end of this block, before
    // anything is delivered. The handler must stay reachable through the messenger without them.
    g_autoptr(FlPluginRegistrar) registrar =
        fl_plugin_registry_get_registrar_for_plugin(registry, "Test");
    g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
    g_autoptr(FlMethodChannel) channel = fl_method_channel_new(
        fl_plugin_registrar_get_messenger(registrar), "proxy", FL_METHOD_CODEC(codec));
    fl_method_channel_set_method_call_handler(channel, AnswerTwice, &recorder, CountDestroy);
  }
  FlBinaryMessenger* messenger = fl_standin_registry_get_messenger(registry);
  g_autoptr(GBytes) call = fl_standin_encode_method_call("QueryProxy", nullptr);
  GBytes* response = nullptr;
  // The refused second answer is counted, and the first one kept.
  EXPECT_EQ(fl_standin_messenger_deliver(messenger, "proxy", call, &response), 2);
  g_autoptr(FlValue) expected = fl_value_new_bool(true);
  g_autoptr(GBytes) success = fl_standin_encode_success_envelope(expected);
  // GBytes are compared by content, since the two objects are distinct.
  EXPECT_EQ(Data(response), Data(success));
  // The reply is a plain pointer and not an autoptr, so it is released by hand.
  g_bytes_unref(response);
  EXPECT_EQ(recorder.last_name, "QueryProxy");
  // -1 stands for a channel without a handler, as distinct from a handler that gave some number of
  // answers.
  EXPECT_EQ(fl_standin_messenger_deliver(messenger, "other", call, nullptr), -1);

  EXPECT_EQ(recorder.destroyed, 0);
  // Released by hand, not by an autoptr, so that the destroy count can be read before and after.
  // The count going from 0 to 1 shows that shutdown runs the destroy notify once.
  g_object_unref(registry);
  EXPECT_EQ(recorder.destroyed, 1);
}

TEST(LinuxChannelsTest, ListenSendsThroughTheMessengerAndARefusalIsAnErrorEnvelope) {
  // Declared before the registry so that it is destroyed after it: cleanup runs in reverse order.
  Recorder recorder;
  g_autoptr(FlPluginRegistry) registry = fl_standin_registry_new();
  FlBinaryMessenger* messenger = fl_standin_registry_get_messenger(registry);
  g_autoptr(FlStandardMethodCodec) codec = fl_standard_method_codec_new();
  g_autoptr(FlEventChannel) events =
      fl_event_channel_new(messenger, "proxy/changes", FL_METHOD_CODEC(codec));
  fl_event_channel_set_stream_handlers(events, Listen, Refuse, &recorder, nullptr);

  g_autoptr(GBytes) listen = fl_standin_encode_method_call("listen", nullptr);
  GBytes* response = nullptr;
  ASSERT_EQ(fl_standin_messenger_deliver(messenger, "proxy/changes", listen, &response), 1);
  // Accepting a listener is answered with a success envelope around null.
  g_autoptr(GBytes) ok = fl_standin_encode_success_envelope(nullptr);
  EXPECT_EQ(Data(response), Data(ok));
  g_bytes_unref(response);
  g_autoptr(GPtrArray) sent = fl_standin_messenger_take_sent(messenger, "proxy/changes");
  // Stops the test here if nothing was sent, since the next check indexes the array.
  ASSERT_EQ(sent->len, 1u);
  g_autoptr(FlValue) one = fl_value_new_int(1);
  g_autoptr(GBytes) event = fl_standin_encode_success_envelope(one);
  // An event travels in the same success envelope as a method's result.
  EXPECT_EQ(Data(static_cast<GBytes*>(g_ptr_array_index(sent, 0))), Data(event));

  g_autoptr(GBytes) cancel = fl_standin_encode_method_call("cancel", nullptr);
  ASSERT_EQ(fl_standin_messenger_deliver(messenger, "proxy/changes", cancel, &response), 1);
  EXPECT_EQ(Data(response)[0], 1);  // the error envelope
  g_bytes_unref(response);
  // Refuse does not touch the recorder, so the count is still the one from Listen.
  EXPECT_EQ(recorder.calls, 1);
}

}  // namespace
