#ifndef WAYGLASS_SAVED_PROXY_H_
#define WAYGLASS_SAVED_PROXY_H_

#include <cstdint>

#include "saved_settings_store.h"
#include "system_proxy_api.h"

namespace proxy {

// Before StartProxy with port: when the proxy in use is not ours (no record,
// or the record's port is not the enabled proxy's), records the LAN's and
// each RAS entry's flags, server and bypass, which enabling replaces; when
// ours is in place, keeps the first record, now for port. False when a
// record was needed and could not be read or stored (then nothing may change).
bool SaveUserProxy(SystemProxyApi& api, SavedSettingsStore& store, int32_t port);

// StopProxy with restore: when port <= 0 or the proxy is ours, writes every
// recorded connection's flags, server and bypass back (a RAS entry made
// since keeps its settings), notifies, and deletes the record. False, with
// nothing changed, when the proxy is not ours or no readable record exists.
bool RestoreSystemProxy(SystemProxyApi& api, SavedSettingsStore& store, int32_t port);

// Whether a record is kept (readable or not).
bool HasSavedProxy(SavedSettingsStore& store);

}  // namespace proxy

#endif
