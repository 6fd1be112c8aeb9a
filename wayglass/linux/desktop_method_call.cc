// Argument decoding and dispatch of the "proxy" channel's methods on Linux.
#include "desktop_method_call.h"

#include <optional>
#include <string>

#include "../common/proxy_arguments.h"
#include "fl_value_access.h"
#include "pac_url_check.h"
#include "settings_value.h"

namespace proxy {
namespace {

using Access = FlValueAccess;

bool StartProxy(DesktopProxy* desktop, FlValue* arguments) {
  const auto start = ReadStartArguments<Access>(arguments);
  return start && desktop && desktop->StartProxy(start->port, start->bypass);
}

bool StopProxy(DesktopProxy* desktop, FlValue* arguments) {
  const auto stop = ReadStopArguments<Access>(arguments);
  if (!stop || !desktop) return false;
  return stop->restore ? desktop->RestoreProxy(stop->port) : desktop->StopProxy(stop->port);
}

// Null for malformed arguments, for any connection name (the desktop has
// only the one set of settings; there are no RAS entries), or unreadable settings.
FlValue* QueryProxy(DesktopProxy* desktop, FlValue* arguments) {
  const auto query = ReadQueryArguments<Access>(arguments);
  if (!query || query->connection || !desktop) return fl_value_new_null();
  const auto settings = desktop->QueryProxy();
  if (!settings) return fl_value_new_null();
  std::optional<bool> own;
  if (query->port) own = desktop->IsOwnProxy(*query->port);
  return DesktopSettingsValue(*settings, own, desktop->HasSavedSettings());
}

std::optional<std::string> ReadPacUrl(FlValue* arguments) {
  const auto text = ReadPacUrlText<Access>(arguments);
  if (!text) return std::nullopt;
  return CheckPacUrl(*text);
}

bool StartPac(DesktopProxy* desktop, FlValue* arguments) {
  const auto url = ReadPacUrl(arguments);
  return url && desktop && desktop->StartPac(*url);
}

bool StopPac(DesktopProxy* desktop, FlValue* arguments) {
  const auto url = ReadPacUrl(arguments);
  return url && desktop && desktop->StopPac(*url);
}

void Answer(FlMethodCall* method_call, FlValue* result) {
  g_autoptr(FlValue) owned = result;
  g_autoptr(GError) error = nullptr;
  // A failed answer (the engine gone) leaves nothing to do.
  fl_method_call_respond_success(method_call, owned, &error);
}

}  // namespace

void HandleDesktopMethodCall(DesktopProxy* desktop, FlMethodCall* method_call) {
  const std::string name = fl_method_call_get_name(method_call);
  FlValue* arguments = fl_method_call_get_args(method_call);
  if (name == "StartProxy")
    return Answer(method_call, fl_value_new_bool(StartProxy(desktop, arguments)));
  if (name == "StopProxy")
    return Answer(method_call, fl_value_new_bool(StopProxy(desktop, arguments)));
  if (name == "QueryProxy") return Answer(method_call, QueryProxy(desktop, arguments));
  if (name == "StartPac")
    return Answer(method_call, fl_value_new_bool(StartPac(desktop, arguments)));
  if (name == "StopPac") return Answer(method_call, fl_value_new_bool(StopPac(desktop, arguments)));
  fl_method_call_respond_not_implemented(method_call, nullptr);
}

}  // namespace proxy
