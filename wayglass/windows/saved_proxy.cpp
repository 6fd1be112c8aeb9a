// The user's own WinINet settings, recorded before StartProxy replaces them
// and written back on request.
#include "saved_proxy.h"

#include <optional>
#include <string>
#include <vector>

#include "../common/proxy_owner.h"
#include "proxy_settings.h"
#include "system_proxy.h"
#include "wide_text.h"

namespace proxy {
namespace {

struct SavedConnection {
  std::optional<std::wstring> name;  // empty: the LAN
  ConnectionOptions options;
};

// A text as a record value: "s" and the text, or "n" for none.
std::string TextValue(const std::optional<std::wstring>& text) {
  return text ? "s" + WideToUtf8(*text) : "n";
}

std::optional<std::optional<std::wstring>> ReadTextValue(const std::string& value) {
  if (value == "n") return std::optional<std::wstring>();
  if (value.empty() || value[0] != 's') return std::nullopt;
  return std::optional<std::wstring>(Utf8ToWide(value.substr(1)));
}

std::optional<DWORD> ReadFlags(const std::string& value) {
  if (value.empty() || value.size() > 10 ||
      value.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  const unsigned long long flags = std::stoull(value);
  if (flags > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<DWORD>(flags);
}

void AddConnection(SavedRecord& record, const SavedConnection& connection) {
  record.values.emplace_back("connection",
                             connection.name ? "ras:" + WideToUtf8(*connection.name) : "lan");
  record.values.emplace_back("flags", std::to_string(connection.options.flags));
  record.values.emplace_back("server", TextValue(connection.options.server));
  record.values.emplace_back("bypass", TextValue(connection.options.bypass));
}

// The record's connections, or empty when any part is not as written.
std::optional<std::vector<SavedConnection>> ReadConnections(const SavedRecord& record) {
  const auto& values = record.values;
  if (values.empty() || values.size() % 4 != 0) return std::nullopt;
  std::vector<SavedConnection> connections;
  for (size_t i = 0; i < values.size(); i += 4) {
    if (values[i].first != "connection" || values[i + 1].first != "flags" ||
        values[i + 2].first != "server" || values[i + 3].first != "bypass") {
      return std::nullopt;
    }
    SavedConnection connection;
    const std::string& name = values[i].second;
    if (name.rfind("ras:", 0) == 0) {
      connection.name = Utf8ToWide(name.substr(4));
    } else if (name != "lan") {
      return std::nullopt;
    }
    const auto flags = ReadFlags(values[i + 1].second);
    const auto server = ReadTextValue(values[i + 2].second);
    const auto bypass = ReadTextValue(values[i + 3].second);
    if (!flags || !server || !bypass) return std::nullopt;
    connection.options = {*flags, *server, *bypass};
    connections.push_back(std::move(connection));
  }
  return connections;
}

// The LAN and every RAS entry as they are now; the LAN only when the RAS
// entries cannot be listed (enabling then changes only the LAN too).
std::optional<SavedRecord> RecordConnections(SystemProxyApi& api, int32_t port) {
  const auto lan = QueryConnectionOptions(api, nullptr);
  if (!lan) return std::nullopt;
  SavedRecord record;
  record.port = port;
  AddConnection(record, {std::nullopt, *lan});
  for (const auto& name : EnumerateRasEntries(api).value_or(std::vector<std::wstring>())) {
    const auto options = QueryConnectionOptions(api, name.c_str());
    if (!options) return std::nullopt;
    AddConnection(record, {name, *options});
  }
  return record;
}

void WriteBack(SystemProxyApi& api, const SavedConnection& connection) {
  std::wstring server = connection.options.server.value_or(std::wstring());
  std::wstring bypass = connection.options.bypass.value_or(std::wstring());
  INTERNET_PER_CONN_OPTIONW options[3];
  FillProxyOptions(options, connection.options.flags,
                   connection.options.server ? &server[0] : nullptr,
                   connection.options.bypass ? &bypass[0] : nullptr);
  INTERNET_PER_CONN_OPTION_LISTW list = MakeOptionList(options, 3);
  SetForConnection(api, list, connection.name ? connection.name->c_str() : nullptr);
}

}  // namespace

bool SaveUserProxy(SystemProxyApi& api, SavedSettingsStore& store, int32_t port) {
  const LoadedRecord saved = store.Load();
  if (saved.state != SavedState::kNone) {
    const int32_t ours = saved.record ? saved.record->port : port;
    if (NamesOwnProxy(ReadEnabledProxyServer(api), ours)) {
      // Ours replaced ours: the first record stays, now for this port.
      if (!saved.record) return true;
      SavedRecord kept = *saved.record;
      kept.port = port;
      return store.Store(kept);
    }
  }
  const auto record = RecordConnections(api, port);
  return record && store.Store(*record);
}

bool RestoreSystemProxy(SystemProxyApi& api, SavedSettingsStore& store, int32_t port) {
  if (!IsOwnSystemProxy(api, port)) return false;
  const LoadedRecord saved = store.Load();
  const auto connections = saved.record ? ReadConnections(*saved.record) : std::nullopt;
  if (!connections) return false;
  for (const auto& connection : *connections) WriteBack(api, connection);
  NotifySettingsChanged(api);
  store.Remove();
  return true;
}

bool HasSavedProxy(SavedSettingsStore& store) { return store.Load().state != SavedState::kNone; }

}  // namespace proxy
