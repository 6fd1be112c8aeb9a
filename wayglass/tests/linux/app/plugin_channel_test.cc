// The Linux plug-in through the stand-in engine and the app's generated
// registrant, against a fake desktop: one table of calls on "proxy", then the
// events of "proxy/changes" and engine shutdown.
#include <flutter_linux_standin_testing.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fake_registration.h"
#include "generated_plugin_registrant.h"

namespace {

using proxy::DesktopProxySettings;
using proxy::FakeDesktopState;
using Bytes = std::vector<uint8_t>;
using Maker = std::function<FlValue*()>;

Bytes Data(GBytes* bytes) {
  gsize size = 0;
  const auto* data = static_cast<const uint8_t*>(g_bytes_get_data(bytes, &size));
  return Bytes(data, data + size);
}

Bytes Success(FlValue* value) {
  g_autoptr(FlValue) owned = value;
  g_autoptr(GBytes) bytes = fl_standin_encode_success_envelope(owned);
  return Data(bytes);
}

FlValue* Strings(std::vector<std::string> texts) {
  FlValue* list = fl_value_new_list();
  for (const auto& text : texts) {
    fl_value_append_take(list, fl_value_new_string_sized(text.data(), text.size()));
  }
  return list;
}

// A map from alternating keys and values (values transfer full).
FlValue* Map(std::vector<std::pair<const char*, FlValue*>> entries) {
  FlValue* map = fl_value_new_map();
  for (auto& [key, value] : entries) fl_value_set_string_take(map, key, value);
  return map;
}

FlValue* Url(const std::string& url) {
  return Map({{"url", fl_value_new_string_sized(url.data(), url.size())}});
}

// The fake's settings as the channel's map; keys in sorted order, as written.
// QueryProxy's answer tells whether settings are saved (the fake: none); an
// event does not.
FlValue* SettingsMap(FlValue* own, bool query = true) {
  std::vector<std::pair<const char*, FlValue*>> entries = {
      {"autoDetect", fl_value_new_bool(false)},
      {"bypass", Strings({"localhost", "*.lan"})},
      {"enabled", fl_value_new_bool(true)},
      {"own", own},
      {"pacUrl", fl_value_new_null()}};
  if (query) entries.emplace_back("saved", fl_value_new_bool(false));
  entries.emplace_back("server", fl_value_new_string("127.0.0.1:7890"));
  return Map(entries);
}

DesktopProxySettings FakeSettings() {
  DesktopProxySettings settings;
  settings.enabled = true;
  settings.server = "127.0.0.1:7890";
  settings.bypass = {"localhost", "*.lan"};
  return settings;
}

class LinuxPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    state_->settings = FakeSettings();
    proxy::UseFakeDesktopState(state_);
    registry_ = fl_standin_registry_new();
    fl_register_plugins(registry_);
  }
  void TearDown() override { ShutDown(); }

  void ShutDown() {
    if (registry_ != nullptr) g_object_unref(registry_);
    registry_ = nullptr;
  }

  FlBinaryMessenger* messenger() { return fl_standin_registry_get_messenger(registry_); }

  // The one answer to a call; fails the test unless there was exactly one.
  Bytes Call(const char* channel, const char* method, FlValue* arguments) {
    g_autoptr(FlValue) owned = arguments;
    g_autoptr(GBytes) message = fl_standin_encode_method_call(method, owned);
    GBytes* response = nullptr;
    EXPECT_EQ(fl_standin_messenger_deliver(messenger(), channel, message, &response), 1) << method;
    if (response == nullptr) return Bytes{0xFF};
    const Bytes bytes = Data(response);
    g_bytes_unref(response);
    return bytes;
  }

  std::shared_ptr<FakeDesktopState> state_ = std::make_shared<FakeDesktopState>();
  FlPluginRegistry* registry_ = nullptr;
};

struct ChannelCase {
  const char* name;
  const char* method;
  Maker arguments;  // null: no arguments (a null value)
  Maker answer;     // null: not implemented
  std::vector<std::string> log;
};

std::vector<ChannelCase> ChannelCases() {
  const auto yes = [] { return fl_value_new_bool(true); };
  const auto no = [] { return fl_value_new_bool(false); };
  const auto null = [] { return fl_value_new_null(); };
  const std::string long_url = "http://" + std::string(2041, 'a');  // 2,048 units
  return {
      {"start",
       "StartProxy",
       [] {
         return Map(
             {{"port", fl_value_new_int(7890)}, {"bypassDomain", Strings({"*.lan", "10.*"})}});
       },
       yes,
       {"StartProxy 7890 *.lan 10.*"}},
      {"start, no bypass list",
       "StartProxy",
       [] {
         return Map({{"port", fl_value_new_int(7890)}});
       },
       no,
       {}},
      {"start, port a string",
       "StartProxy",
       [] {
         return Map({{"port", fl_value_new_string("7890")}, {"bypassDomain", Strings({})}});
       },
       no,
       {}},
      {"start, port beyond 32 bits",
       "StartProxy",
       [] {
         return Map({{"port", fl_value_new_int(int64_t{1} << 40)}, {"bypassDomain", Strings({})}});
       },
       no,
       {}},
      {"start, a number in the bypass list",
       "StartProxy",
       [] {
         FlValue* list = Strings({"*.lan"});
         fl_value_append_take(list, fl_value_new_int(1));
         return Map({{"port", fl_value_new_int(7890)}, {"bypassDomain", list}});
       },
       no,
       {}},
      {"start, no arguments", "StartProxy", nullptr, no, {}},
      {"stop, no arguments", "StopProxy", nullptr, yes, {"StopProxy 0"}},
      {"stop, empty map", "StopProxy", [] { return Map({}); }, yes, {"StopProxy 0"}},
      {"stop, a port",
       "StopProxy",
       [] {
         return Map({{"port", fl_value_new_int(7890)}});
       },
       yes,
       {"StopProxy 7890"}},
      {"stop with restore",
       "StopProxy",
       [] {
         return Map({{"port", fl_value_new_int(7890)}, {"restore", fl_value_new_bool(true)}});
       },
       yes,
       {"RestoreProxy 7890"}},
      {"stop, restore false",
       "StopProxy",
       [] {
         return Map({{"restore", fl_value_new_bool(false)}});
       },
       yes,
       {"StopProxy 0"}},
      {"stop, restore not a boolean",
       "StopProxy",
       [] {
         return Map({{"restore", fl_value_new_int(1)}});
       },
       no,
       {}},
      {"stop, port a string",
       "StopProxy",
       [] {
         return Map({{"port", fl_value_new_string("x")}});
       },
       no,
       {}},
      {"query",
       "QueryProxy",
       nullptr,
       [] { return SettingsMap(fl_value_new_null()); },
       {"QueryProxy"}},
      {"query with a port",
       "QueryProxy",
       [] {
         return Map({{"port", fl_value_new_int(7890)}});
       },
       [] { return SettingsMap(fl_value_new_bool(true)); },
       {"QueryProxy", "IsOwnProxy 7890"}},
      {"query, null connection and port",
       "QueryProxy",
       [] {
         return Map({{"connection", fl_value_new_null()}, {"port", fl_value_new_null()}});
       },
       [] { return SettingsMap(fl_value_new_null()); },
       {"QueryProxy"}},
      {"query a connection: none on Linux",
       "QueryProxy",
       [] {
         return Map({{"connection", fl_value_new_string("VPN")}});
       },
       null,
       {}},
      {"query, connection a number",
       "QueryProxy",
       [] {
         return Map({{"connection", fl_value_new_int(5)}});
       },
       null,
       {}},
      {"query, port a string",
       "QueryProxy",
       [] {
         return Map({{"port", fl_value_new_string("x")}});
       },
       null,
       {}},
      {"query, a list", "QueryProxy", [] { return Strings({"x"}); }, null, {}},
      {"start pac",
       "StartPac",
       [] { return Url("http://wpad/wpad.dat"); },
       yes,
       {"StartPac http://wpad/wpad.dat"}},
      {"start pac, HTTPS in capitals",
       "StartPac",
       [] { return Url("HTTPS://wpad/"); },
       yes,
       {"StartPac HTTPS://wpad/"}},
      {"start pac, 2,048 units",
       "StartPac",
       [long_url] { return Url(long_url); },
       yes,
       {"StartPac " + long_url}},
      {"start pac, 2,049 units", "StartPac", [long_url] { return Url(long_url + "a"); }, no, {}},
      {"start pac, ftp", "StartPac", [] { return Url("ftp://wpad/"); }, no, {}},
      {"start pac, scheme only", "StartPac", [] { return Url("http://"); }, no, {}},
      {"start pac, a control character",
       "StartPac",
       [] { return Url("http://wpad/\x01"); },
       no,
       {}},
      {"start pac, C1 control", "StartPac", [] { return Url("http://wpad/\xC2\x85"); }, no, {}},
      // The engine's strings end at a NUL, so what follows it never arrives.
      {"start pac, NUL",
       "StartPac",
       [] { return Url(std::string("http://wpad/\0x", 14)); },
       yes,
       {"StartPac http://wpad/"}},
      {"start pac, malformed UTF-8", "StartPac", [] { return Url("http://wpad/\xFF"); }, no, {}},
      {"start pac, an encoded surrogate",
       "StartPac",
       [] { return Url("http://wpad/\xED\xA0\x80"); },
       no,
       {}},
      {"start pac, url a number",
       "StartPac",
       [] {
         return Map({{"url", fl_value_new_int(1)}});
       },
       no,
       {}},
      {"stop pac",
       "StopPac",
       [] { return Url("http://wpad/wpad.dat"); },
       yes,
       {"StopPac http://wpad/wpad.dat"}},
      {"stop pac, no arguments", "StopPac", nullptr, no, {}},
      {"another name", "SetProxy", nullptr, nullptr, {}},
  };
}

TEST_F(LinuxPluginTest, EachCallIsAnsweredAsTheTableSays) {
  for (const auto& c : ChannelCases()) {
    state_->log.clear();
    const Bytes answer = Call("proxy", c.method, c.arguments ? c.arguments() : nullptr);
    EXPECT_EQ(answer, c.answer ? Success(c.answer()) : Bytes()) << c.name;
    EXPECT_EQ(state_->log, c.log) << c.name;
  }
}

TEST_F(LinuxPluginTest, WhatTheDesktopRefusesAnswersFalseOrNull) {
  state_->start_result = false;
  state_->stop_result = false;
  state_->pac_result = false;
  state_->settings.reset();
  const auto no = Success(fl_value_new_bool(false));
  EXPECT_EQ(Call("proxy", "StartProxy",
                 Map({{"port", fl_value_new_int(7890)}, {"bypassDomain", Strings({})}})),
            no);
  EXPECT_EQ(Call("proxy", "StopProxy", nullptr), no);
  EXPECT_EQ(Call("proxy", "StartPac", Url("http://wpad/")), no);
  EXPECT_EQ(Call("proxy", "StopPac", Url("http://wpad/")), no);
  EXPECT_EQ(Call("proxy", "QueryProxy", Map({{"port", fl_value_new_int(7890)}})),
            Success(fl_value_new_null()));
}

TEST_F(LinuxPluginTest, ListenWatchesAndEachChangeIsOneEventCancelUnwatches) {
  EXPECT_EQ(Call("proxy/changes", "listen", nullptr), Success(nullptr));
  ASSERT_TRUE(state_->on_change);
  state_->on_change(FakeSettings());

  g_autoptr(GPtrArray) sent = fl_standin_messenger_take_sent(messenger(), "proxy/changes");
  ASSERT_EQ(sent->len, 1u);
  EXPECT_EQ(Data(static_cast<GBytes*>(g_ptr_array_index(sent, 0))),
            Success(SettingsMap(fl_value_new_null(), false)));

  EXPECT_EQ(Call("proxy/changes", "cancel", nullptr), Success(nullptr));
  EXPECT_EQ(state_->unwatches, 1);
  EXPECT_FALSE(state_->on_change);
  g_autoptr(GPtrArray) after = fl_standin_messenger_take_sent(messenger(), "proxy/changes");
  EXPECT_EQ(after->len, 0u);
}

TEST_F(LinuxPluginTest, EngineShutdownEndsTheWatchAndDeletesTheDesktop) {
  EXPECT_EQ(Call("proxy/changes", "listen", nullptr), Success(nullptr));
  EXPECT_FALSE(state_->deleted);
  ShutDown();
  EXPECT_EQ(state_->unwatches, 1);
  EXPECT_TRUE(state_->deleted);
  // The proxy is left as it is: nothing but the watch was touched.
  EXPECT_EQ(state_->log, (std::vector<std::string>{"Watch", "Unwatch"}));
}

TEST_F(LinuxPluginTest, ShutdownWithoutAListenerDoesNotUnwatch) {
  ShutDown();
  EXPECT_EQ(state_->unwatches, 0);
  EXPECT_TRUE(state_->deleted);
}

}  // namespace
