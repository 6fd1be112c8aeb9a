// wayglass_host PLUGIN.dll METHOD [ARGS_AS_JSON]
// wayglass_host PLUGIN.dll watch SECONDS
//
// Loads a plug-in as the engine does, sends it one call on "proxy" through the
// stand-in engine and prints the answer as one line: "success JSON",
// "error CODE MESSAGE" or "not implemented". Exit 0 whenever a reply came.
// "watch" listens on "proxy/changes" for that long instead and prints each
// event as one line of JSON.
#include <windows.h>
#include <shellapi.h>

#include <fcntl.h>
#include <io.h>

#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_testing.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "../common/host_output.h"
#include "../common/json_values.h"
#include "watch_mode.h"

namespace {

enum ExitCode { kReplied = 0, kUsage = 2, kLoadFailed = 3, kNoReply = 4 };

using wayglass_host::RegisterFunction;

struct ModuleHolder {
  explicit ModuleHolder(HMODULE module) : module(module) {}
  ~ModuleHolder() {
    if (module != nullptr) FreeLibrary(module);
  }
  ModuleHolder(const ModuleHolder&) = delete;
  ModuleHolder& operator=(const ModuleHolder&) = delete;
  HMODULE module;
};

// Engine shutdown for the plug-in: runs before the module holder frees the
// library whose destruction handler it calls.
struct RegistrarHolder {
  RegistrarHolder() : registrar(FlutterStandinCreateRegistrar()) {}
  ~RegistrarHolder() { FlutterStandinDestroyRegistrar(registrar); }
  RegistrarHolder(const RegistrarHolder&) = delete;
  RegistrarHolder& operator=(const RegistrarHolder&) = delete;
  FlutterDesktopPluginRegistrarRef registrar;
};

struct LocalFreeHolder {
  explicit LocalFreeHolder(LPWSTR* memory) : memory(memory) {}
  ~LocalFreeHolder() { LocalFree(memory); }
  LocalFreeHolder(const LocalFreeHolder&) = delete;
  LocalFreeHolder& operator=(const LocalFreeHolder&) = delete;
  LPWSTR* memory;
};

std::string ToUtf8(const std::wstring& wide) {
  if (wide.empty()) return std::string();
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                       nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<size_t>(size > 0 ? size : 0), '\0');
  if (size > 0) {
    WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), &text[0], size,
                        nullptr, nullptr);
  }
  return text;
}

std::vector<std::wstring> WideArguments() {
  int count = 0;
  LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count);
  if (arguments == nullptr) return {};
  const LocalFreeHolder holder(arguments);
  return std::vector<std::wstring>(arguments, arguments + count);
}

int Run(const std::vector<std::wstring>& arguments) {
  if (arguments.size() < 3 || arguments.size() > 4) {
    std::fprintf(stderr,
                 "usage: wayglass_host PLUGIN.dll METHOD [ARGS_AS_JSON]\n"
                 "       wayglass_host PLUGIN.dll watch SECONDS\n");
    return kUsage;
  }
  const bool watch = arguments[2] == L"watch";
  unsigned seconds = 0;
  if (watch && (arguments.size() != 4 || !wayglass_host::ParseSeconds(arguments[3], &seconds))) {
    std::fprintf(stderr, "watch needs SECONDS, 1 to 86400\n");
    return kUsage;
  }
  auto call_arguments = std::make_unique<flutter::EncodableValue>();
  if (arguments.size() == 4 && !watch) {
    auto parsed = wayglass_host::ParseJsonValue(ToUtf8(arguments[3]));
    if (!parsed) {
      std::fprintf(stderr, "arguments are not JSON within 64-bit integers\n");
      return kUsage;
    }
    *call_arguments = std::move(*parsed);
  }

  const ModuleHolder plugin(LoadLibraryW(arguments[1].c_str()));
  if (plugin.module == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in (error %lu)\n", GetLastError());
    return kLoadFailed;
  }
  const auto register_plugin = reinterpret_cast<RegisterFunction>(
      reinterpret_cast<void*>(GetProcAddress(plugin.module, "WayglassCApiRegisterWithRegistrar")));
  if (register_plugin == nullptr) {
    std::fprintf(stderr, "the plug-in exports no WayglassCApiRegisterWithRegistrar\n");
    return kLoadFailed;
  }

  if (watch) return wayglass_host::WatchProxyChanges(register_plugin, seconds);

  const RegistrarHolder engine;
  register_plugin(engine.registrar);

  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  const flutter::MethodCall<flutter::EncodableValue> call(ToUtf8(arguments[2]),
                                                          std::move(call_arguments));
  const auto message = codec.EncodeMethodCall(call);
  uint8_t* reply = nullptr;
  size_t reply_size = 0;
  const int responses = FlutterStandinDeliverMessage(engine.registrar, "proxy", message->data(),
                                                     message->size(), &reply, &reply_size);
  const std::vector<uint8_t> reply_bytes(reply, reply + reply_size);
  FlutterStandinFreeReply(reply);
  if (responses < 1) {
    std::fprintf(stderr,
                 responses < 0 ? "no handler on \"proxy\"\n" : "the call was not answered\n");
    return kNoReply;
  }
  wayglass_host::PrintingResult printer;
  if (!codec.DecodeAndProcessResponseEnvelope(reply_bytes.data(), reply_bytes.size(), &printer)) {
    std::fprintf(stderr, "malformed reply\n");
    return kNoReply;
  }
  return kReplied;
}

}  // namespace

int main() {
  // One line with a bare line feed, the same bytes on every platform.
  _setmode(_fileno(stdout), _O_BINARY);
  return Run(WideArguments());
}
