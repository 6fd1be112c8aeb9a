#ifndef WAYGLASS_PROXY_METHOD_CALL_H_
#define WAYGLASS_PROXY_METHOD_CALL_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>

#include <memory>

#include "saved_settings_store.h"
#include "system_proxy_api.h"

namespace proxy {

// Decodes one call on "proxy", runs it against the given system calls and
// answers exactly once: StartProxy, StopProxy, StartPac and StopPac with a
// boolean, QueryProxy with the settings map or null, anything else not
// implemented. StartProxy first saves the settings it replaces in saved,
// which StopProxy with "restore" puts back. Malformed arguments change nothing and answer false
// (null for QueryProxy).
void HandleProxyMethodCall(SystemProxyApi& api, SavedSettingsStore& saved,
                           const flutter::MethodCall<flutter::EncodableValue>& method_call,
                           std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

}  // namespace proxy

#endif
