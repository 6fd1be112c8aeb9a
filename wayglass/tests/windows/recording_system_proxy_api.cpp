// The recording fake of the system proxy's Windows calls.
#include "recording_system_proxy_api.h"

#include <cstdio>
#include <cstring>

namespace proxy {
namespace {

const HKEY kFakeKey = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x5A5A));

std::string DescribeOption(const INTERNET_PER_CONN_OPTIONW& option) {
  switch (option.dwOption) {
    case INTERNET_PER_CONN_FLAGS: return " flags=" + std::to_string(option.Value.dwValue);
    case INTERNET_PER_CONN_PROXY_SERVER:
      return " server=" + (option.Value.pszValue ? Printable(option.Value.pszValue) : "(null)");
    case INTERNET_PER_CONN_PROXY_BYPASS:
      return " bypass=" + (option.Value.pszValue ? Printable(option.Value.pszValue) : "(null)");
    case INTERNET_PER_CONN_AUTOCONFIG_URL:
      return " url=" + (option.Value.pszValue ? Printable(option.Value.pszValue) : "(null)");
    default: return " option" + std::to_string(option.dwOption);
  }
}

std::string DescribeList(const INTERNET_PER_CONN_OPTION_LISTW& list) {
  std::string text = " size=" + std::to_string(list.dwSize) +
                     " conn=" + (list.pszConnection ? Printable(list.pszConnection) : "<lan>") +
                     " count=" + std::to_string(list.dwOptionCount);
  for (DWORD i = 0; i < list.dwOptionCount; ++i) text += DescribeOption(list.pOptions[i]);
  return text;
}

}  // namespace

std::string Printable(const std::wstring& text) {
  std::string printable;
  for (const wchar_t unit : text) {
    if (unit >= 0x20 && unit < 0x7F) {
      printable += static_cast<char>(unit);
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof(escaped), "\\u%04X", static_cast<unsigned>(unit));
      printable += escaped;
    }
  }
  return printable;
}

void RecordingSystemProxyApi::SetDword(const std::wstring& name, DWORD value) {
  std::vector<uint8_t> data(sizeof(value));
  std::memcpy(data.data(), &value, sizeof(value));
  values[name] = RegistryValue{REG_DWORD, data};
}

void RecordingSystemProxyApi::SetText(const std::wstring& name, const std::wstring& text,
                                      DWORD type) {
  std::vector<uint8_t> data((text.size() + 1) * sizeof(wchar_t));
  std::memcpy(data.data(), text.c_str(), data.size());
  values[name] = RegistryValue{type, data};
}

void RecordingSystemProxyApi::SetBytes(const std::wstring& name, DWORD type,
                                       std::vector<uint8_t> data) {
  values[name] = RegistryValue{type, std::move(data)};
}

BOOL RecordingSystemProxyApi::SetOption(HINTERNET internet, DWORD option, LPVOID buffer,
                                        DWORD length) {
  std::string line = "InternetSetOptionW " + std::to_string(option) + (internet ? " handle" : "") +
                     " len=" + std::to_string(length);
  if (option == INTERNET_OPTION_PER_CONNECTION_OPTION && buffer != nullptr) {
    line += DescribeList(*static_cast<const INTERNET_PER_CONN_OPTION_LISTW*>(buffer));
  } else if (buffer != nullptr) {
    line += " buffer";
  }
  calls.push_back(line);
  return TRUE;
}

wchar_t* RecordingSystemProxyApi::Allocate(const std::wstring& text) {
  storage_.push_back(std::make_unique<std::wstring>(text));
  wchar_t* memory = &(*storage_.back())[0];
  allocated.insert(memory);
  return memory;
}

BOOL RecordingSystemProxyApi::QueryOption(HINTERNET internet, DWORD option, LPVOID buffer,
                                          LPDWORD length) {
  std::string line = "InternetQueryOptionW " + std::to_string(option) +
                     (internet ? " handle" : "") + " len=" + std::to_string(length ? *length : 0);
  if (option != INTERNET_OPTION_PER_CONNECTION_OPTION || buffer == nullptr) {
    calls.push_back(line);
    return FALSE;
  }
  auto& list = *static_cast<INTERNET_PER_CONN_OPTION_LISTW*>(buffer);
  line += " size=" + std::to_string(list.dwSize) +
          " conn=" + (list.pszConnection ? Printable(list.pszConnection) : "<lan>") +
          " count=" + std::to_string(list.dwOptionCount) + " options=";
  for (DWORD i = 0; i < list.dwOptionCount; ++i) {
    line += (i ? "," : "") + std::to_string(list.pOptions[i].dwOption);
  }
  calls.push_back(line);

  const auto found = connections.find(list.pszConnection ? list.pszConnection : L"");
  const ConnectionOptions settings =
      found == connections.end() ? ConnectionOptions{} : found->second;
  for (DWORD i = 0; i < list.dwOptionCount; ++i) {
    INTERNET_PER_CONN_OPTIONW& entry = list.pOptions[i];
    const std::optional<std::wstring>* text = nullptr;
    switch (entry.dwOption) {
      case INTERNET_PER_CONN_FLAGS: entry.Value.dwValue = settings.flags; continue;
      case INTERNET_PER_CONN_PROXY_SERVER: text = &settings.server; break;
      case INTERNET_PER_CONN_PROXY_BYPASS: text = &settings.bypass; break;
      case INTERNET_PER_CONN_AUTOCONFIG_URL: text = &settings.pac_url; break;
      default: return FALSE;
    }
    entry.Value.pszValue = *text ? Allocate(**text) : nullptr;
  }
  return query_fails ? FALSE : TRUE;
}

HGLOBAL RecordingSystemProxyApi::FreeGlobal(HGLOBAL memory) {
  calls.push_back("GlobalFree");
  if (allocated.erase(memory) == 0) {
    ++bad_frees;
    return memory;
  }
  return nullptr;
}

DWORD RecordingSystemProxyApi::EnumRasEntries(LPCWSTR reserved, LPCWSTR phonebook,
                                              LPRASENTRYNAMEW entries, LPDWORD bytes,
                                              LPDWORD count) {
  ++ras_calls_;
  calls.push_back(std::string("RasEnumEntriesW") + (reserved ? " reserved" : "") +
                  (phonebook ? " book" : "") + " bytes=" + std::to_string(*bytes) +
                  " dwSize=" + std::to_string(entries ? entries->dwSize : 0));
  const DWORD needed = static_cast<DWORD>(ras_entries.size() * sizeof(RASENTRYNAMEW));
  DWORD result = ERROR_SUCCESS;
  if (entries == nullptr || entries->dwSize != sizeof(RASENTRYNAMEW)) {
    result = ERROR_INVALID_SIZE;
  } else if (*bytes < needed) {
    result = ERROR_BUFFER_TOO_SMALL;
  } else {
    for (size_t i = 0; i < ras_entries.size(); ++i) {
      entries[i].dwSize = sizeof(RASENTRYNAMEW);
      wcsncpy(entries[i].szEntryName, ras_entries[i].c_str(), RAS_MaxEntryName);
    }
  }
  *bytes = needed;
  *count = static_cast<DWORD>(ras_entries.size());
  const auto forced = ras_result_on_call.find(ras_calls_);
  return forced == ras_result_on_call.end() ? result : forced->second;
}

LSTATUS RecordingSystemProxyApi::OpenKey(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM access,
                                         PHKEY result) {
  calls.push_back(std::string("RegOpenKeyExW ") + (key == HKEY_CURRENT_USER ? "HKCU" : "other") +
                  " " + Printable(sub_key) + " options=" + std::to_string(options) +
                  (access == KEY_READ ? " KEY_READ" : " access=" + std::to_string(access)));
  if (!key_exists) return ERROR_FILE_NOT_FOUND;
  *result = kFakeKey;
  ++open_keys;
  return ERROR_SUCCESS;
}

LSTATUS RecordingSystemProxyApi::QueryValue(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type,
                                            LPBYTE data, LPDWORD size) {
  calls.push_back("RegQueryValueExW " + Printable(name) +
                  " size=" + std::to_string(size ? *size : 0) + (reserved ? " reserved" : ""));
  if (key != kFakeKey) return ERROR_INVALID_HANDLE;
  const auto found = values.find(name);
  if (found == values.end()) return ERROR_FILE_NOT_FOUND;
  const RegistryValue& value = found->second;
  if (type != nullptr) *type = value.type;
  const DWORD room = *size;
  *size = static_cast<DWORD>(value.data.size());
  if (data == nullptr) return ERROR_SUCCESS;
  if (room < value.data.size()) return ERROR_MORE_DATA;
  std::memcpy(data, value.data.data(), value.data.size());
  return ERROR_SUCCESS;
}

LSTATUS RecordingSystemProxyApi::CloseKey(HKEY key) {
  calls.push_back("RegCloseKey");
  if (key != kFakeKey) return ERROR_INVALID_HANDLE;
  --open_keys;
  return ERROR_SUCCESS;
}

}  // namespace proxy
