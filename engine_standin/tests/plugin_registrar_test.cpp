// The client layer on the stand-in engine: registrar table, destruction,
// method channels and their answers.
#include <gtest/gtest.h>

#include <flutter_standin_testing.h>

#include <memory>
#include <vector>

#include "flutter/flutter_engine.h"
#include "flutter/method_channel.h"
#include "flutter/plugin_registrar_windows.h"
#include "flutter/standard_method_codec.h"

namespace flutter {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks how registrars, plugins and method channels live and die with their engine, and that a
// delivered call gets one answer. Tests encode a call, push it into the engine with Deliver and
// look at a Delivery: the number of answers and the bytes of the reply. A count of -1 means that
// no handler is set on the channel, while an empty reply with a count of 1 means that the call was
// answered without a result. The fixture's Answer helper combines registering a handler with one
// such delivery.
struct Delivery {
  int responses;
  Bytes reply;
};

Delivery Deliver(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                 const Bytes& message) {
  uint8_t* reply = nullptr;
  size_t size = 0;
  const int responses = FlutterStandinDeliverMessage(registrar, channel, message.data(),
                                                     message.size(), &reply, &size);
  // With no reply the pointer and size keep their initial null and 0, which gives empty bytes;
  // otherwise the copy is made before the buffer is freed.
  Delivery delivery{responses, Bytes(reply, reply + size)};
  FlutterStandinFreeReply(reply);
  return delivery;
}

Bytes Call(const std::string& name) {
  // Null arguments are allowed: the codec writes a null value after the name.
  MethodCall<EncodableValue> call(name, nullptr);
  return *StandardMethodCodec::GetInstance().EncodeMethodCall(call);
}

// Counts its own destruction in an int owned by the test, which must therefore outlive the
// registrar that owns the plugin.
struct Probe : Plugin {
  explicit Probe(int* deleted) : deleted(deleted) {}
  ~Probe() override { ++*deleted; }
  int* deleted;
};

class RegistrarTest : public ::testing::Test {
 protected:
  void SetUp() override { engine_ = FlutterStandinCreateRegistrar(); }
  void TearDown() override {
    // SetUp creates a registrar for every test, and a test that destroys it must leave a new one,
    // or null, in engine_.
    if (engine_ != nullptr) FlutterStandinDestroyRegistrar(engine_);
  }

  PluginRegistrarWindows* Registrar() {
    return PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(engine_);
  }

  // Registers a handler on "test" and returns what one call of `name` answers.
  Delivery Answer(const std::string& name, MethodCallHandler<EncodableValue> handler) {
    // The channel object goes away when this returns, but the handler stays registered with the
    // messenger. Later deliveries in the same test still reach it, so it must not be used after
    // the locals it captured are gone.
    MethodChannel<EncodableValue> channel(Registrar()->messenger(), "test",
                                          &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(std::move(handler));
    return Deliver(engine_, "test", Call(name));
  }

  FlutterDesktopPluginRegistrarRef engine_ = nullptr;
};

TEST_F(RegistrarTest, OneRegistrarPerEngineHandleAndNoView) {
  PluginRegistrarWindows* first = Registrar();
  // The same pointer twice shows that the manager looks the wrapper up and does not build a second
  // one.
  EXPECT_EQ(first, Registrar());
  EXPECT_EQ(first->GetView(), nullptr);
  EXPECT_NE(first->texture_registrar(), nullptr);
}

TEST_F(RegistrarTest, DestroyingTheEngineRegistrarDeletesPluginsAndHandlers) {
  int deleted = 0;
  // The registrar takes ownership of the plugin, so the count rises only when the registrar goes.
  Registrar()->AddPlugin(std::make_unique<Probe>(&deleted));
  EXPECT_EQ(Answer("m", [](const auto&, auto result) { result->Success(); }).responses, 1);

  // From here until it is assigned again, engine_ holds a destroyed handle. A fatal assertion in
  // between would make TearDown destroy it a second time.
  FlutterStandinDestroyRegistrar(engine_);
  EXPECT_EQ(deleted, 1);

  // A new engine registrar (possibly at the same address) starts from nothing.
  engine_ = FlutterStandinCreateRegistrar();
  // The old handler for "test" answered this same call before; -1 shows that nothing was carried
  // over to the new registrar.
  EXPECT_EQ(Deliver(engine_, "test", Call("m")).responses, -1);
  EXPECT_NE(Registrar(), nullptr);
}

TEST_F(RegistrarTest, EveryCallIsAnsweredExactlyOnce) {
  const Bytes success_true{0, 1};
  // "not implemented" and "result dropped unanswered" both expect an empty reply: a result object
  // destroyed without an answer still sends one, so the other side is not left waiting. The second
  // answer in the "late" row must not change the reply or the count.
  const struct {
    const char* what;
    MethodCallHandler<EncodableValue> handler;
    Bytes reply;
  } cases[] = {
      {"success", [](const auto&, auto result) { result->Success(EncodableValue(true)); },
       success_true},
      {"second answer dropped",
       [](const auto&, auto result) {
         result->Success(EncodableValue(true));
         result->Error("late");
       },
       success_true},
      {"not implemented", [](const auto&, auto result) { result->NotImplemented(); }, {}},
      {"result dropped unanswered", [](const auto&, auto) {}, {}},
      {"error",
       [](const auto&, auto result) { result->Error("E", "m"); },
       {1, 7, 1, 'E', 7, 1, 'm', 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each round replaces the previous handler on "test", so the rows do not affect each other.
    const Delivery delivery = Answer("m", c.handler);
    EXPECT_EQ(delivery.responses, 1);
    EXPECT_EQ(delivery.reply, c.reply);
  }
}

TEST_F(RegistrarTest, UndecodableCallIsAnsweredEmptyWithoutReachingTheHandler) {
  bool reached = false;
  // This first call is well formed and only serves to install the handler. It sets reached, which
  // is why the flag is cleared before the broken message is sent.
  Answer("m", [&](const auto&, auto result) {
    reached = true;
    result->Success();
  });
  reached = false;
  // The name claims nine bytes and only one follows, so decoding fails before there is a call to
  // hand over.
  const Delivery delivery = Deliver(engine_, "test", Bytes{7, 9, 'x'});
  EXPECT_FALSE(reached);
  EXPECT_EQ(delivery.responses, 1);
  EXPECT_TRUE(delivery.reply.empty());
}

TEST_F(RegistrarTest, ClearingTheHandlerLeavesTheChannelUnhandled) {
  Answer("m", [](const auto&, auto result) { result->Success(); });
  MethodChannel<EncodableValue> channel(Registrar()->messenger(), "test",
                                        &StandardMethodCodec::GetInstance());
  // A null handler unregisters the channel, even through a different channel object than the one
  // that set it: handlers are kept by channel name.
  channel.SetMethodCallHandler(nullptr);
  EXPECT_EQ(Deliver(engine_, "test", Call("m")).responses, -1);
}

TEST(FlutterEngine, OneRegistrarPerPluginNameOverOneMessengerUntilTheEngineGoes) {
  // Declared outside the block because the plugin still writes to it while the engine is being
  // destroyed.
  int deleted = 0;
  {
    FlutterEngine engine;
    PluginRegistry& registry = engine;
    FlutterDesktopPluginRegistrarRef first = registry.GetRegistrarForPlugin("FirstPlugin");
    // Asking again with the same name returns the same registrar; only a new name makes another.
    EXPECT_EQ(registry.GetRegistrarForPlugin("FirstPlugin"), first);
    FlutterDesktopPluginRegistrarRef second = registry.GetRegistrarForPlugin("SecondPlugin");
    EXPECT_NE(second, first);

    auto* registrar =
        PluginRegistrarManager::GetInstance()->GetRegistrar<PluginRegistrarWindows>(second);
    // The plugin hangs on the second registrar, so its deletion at the end of the block shows that
    // the engine takes down registrars it created by name.
    registrar->AddPlugin(std::make_unique<Probe>(&deleted));
    MethodChannel<EncodableValue> channel(registrar->messenger(), "shared",
                                          &StandardMethodCodec::GetInstance());
    channel.SetMethodCallHandler(
        [](const auto&, auto result) { result->Success(EncodableValue(true)); });
    // Every registrar of the engine reaches the same channels.
    EXPECT_EQ(Deliver(first, "shared", Call("m")).reply, (Bytes{0, 1}));
    EXPECT_EQ(deleted, 0);
  }
  // Exactly 1: the plugin is deleted with the engine, and not twice.
  EXPECT_EQ(deleted, 1);
}

}  // namespace
}  // namespace flutter
