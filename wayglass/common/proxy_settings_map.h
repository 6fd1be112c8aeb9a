#ifndef WAYGLASS_COMMON_PROXY_SETTINGS_MAP_H_
#define WAYGLASS_COMMON_PROXY_SETTINGS_MAP_H_

// Platform-neutral: the channel's form of the proxy settings, the answer of
// "QueryProxy" and each event of "proxy/changes": {"enabled": bool, "server":
// String, "bypass": [String], "pacUrl": String or null, "autoDetect": bool,
// "own": bool or null}. Written once; each platform supplies a Builder for
// its value type:
// "QueryProxy" adds "saved": bool (whether the user's own settings are kept
// for a restore); events do not carry it.
//   void Bool(const char* key, bool), String(const char* key, const std::string&),
//   StringList(const char* key, const std::vector<std::string>&), Null(const char* key).

#include <optional>
#include <string>
#include <vector>

namespace proxy {

struct SettingsMapFields {
  bool enabled = false;
  std::string server;  // UTF-8
  std::vector<std::string> bypass;
  std::optional<std::string> pac_url;
  bool auto_detect = false;
  std::optional<bool> own;    // null unless a port was asked about
  std::optional<bool> saved;  // absent but in QueryProxy's answer
};

// Keys in sorted order: a map that keeps insertion order then encodes to the
// same bytes as a sorted one.
template <typename Builder>
void BuildSettingsMap(const SettingsMapFields& fields, Builder& builder) {
  builder.Bool("autoDetect", fields.auto_detect);
  builder.StringList("bypass", fields.bypass);
  builder.Bool("enabled", fields.enabled);
  if (fields.own) {
    builder.Bool("own", *fields.own);
  } else {
    builder.Null("own");
  }
  if (fields.pac_url) {
    builder.String("pacUrl", *fields.pac_url);
  } else {
    builder.Null("pacUrl");
  }
  if (fields.saved) builder.Bool("saved", *fields.saved);
  builder.String("server", fields.server);
}

}  // namespace proxy

#endif
