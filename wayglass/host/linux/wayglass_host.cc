// wayglass_host PLUGIN.so METHOD [ARGS_AS_JSON]
// wayglass_host PLUGIN.so watch SECONDS
//
// The Linux form of windows/wayglass_host.cpp: loads the plug-in with dlopen as the
// engine does, sends one call on "proxy" through the Linux stand-in and prints
// the answer as one line: "success JSON", "error CODE MESSAGE" or "not
// implemented". Exit 0 whenever a reply came. "watch" prints each event of
// "proxy/changes" as one line of JSON for that long instead.
#include <dlfcn.h>

#include <flutter/method_result.h>
#include <flutter/standard_method_codec.h>

#include <cstdio>
#include <string>
#include <vector>

#include "../common/host_output.h"
#include "../common/json_values.h"
#include "plugin_call.h"

namespace {

enum ExitCode { kReplied = 0, kUsage = 2, kLoadFailed = 3, kNoReply = 4 };

// Closes the plug-in after the engine that called it has gone.
struct LibraryHolder {
  explicit LibraryHolder(void* handle) : handle(handle) {}
  ~LibraryHolder() {
    if (handle != nullptr) dlclose(handle);
  }
  LibraryHolder(const LibraryHolder&) = delete;
  LibraryHolder& operator=(const LibraryHolder&) = delete;
  void* handle;
};

int Run(const std::vector<std::string>& arguments) {
  if (arguments.size() < 3 || arguments.size() > 4) {
    std::fprintf(stderr,
                 "usage: wayglass_host PLUGIN.so METHOD [ARGS_AS_JSON]\n"
                 "       wayglass_host PLUGIN.so watch SECONDS\n");
    return kUsage;
  }
  const bool watch = arguments[2] == "watch";
  unsigned seconds = 0;
  if (watch && (arguments.size() != 4 || !wayglass_host::ParseSeconds(arguments[3], &seconds))) {
    std::fprintf(stderr, "watch needs SECONDS, 1 to 86400\n");
    return kUsage;
  }
  flutter::EncodableValue call_arguments;
  if (arguments.size() == 4 && !watch) {
    auto parsed = wayglass_host::ParseJsonValue(arguments[3]);
    if (!parsed) {
      std::fprintf(stderr, "arguments are not JSON within 64-bit integers\n");
      return kUsage;
    }
    call_arguments = std::move(*parsed);
  }

  const LibraryHolder plugin(dlopen(arguments[1].c_str(), RTLD_NOW | RTLD_LOCAL));
  if (plugin.handle == nullptr) {
    std::fprintf(stderr, "cannot load the plug-in (%s)\n", dlerror());
    return kLoadFailed;
  }
  const auto register_plugin = reinterpret_cast<wayglass_host::LinuxRegisterFunction>(
      dlsym(plugin.handle, "wayglass_plugin_register_with_registrar"));
  if (register_plugin == nullptr) {
    std::fprintf(stderr, "the plug-in exports no wayglass_plugin_register_with_registrar\n");
    return kLoadFailed;
  }
  if (watch) return wayglass_host::WatchLinuxProxyChanges(register_plugin, seconds);

  bool answered = false;
  const auto reply =
      wayglass_host::CallLinuxPlugin(register_plugin, arguments[2], call_arguments, &answered);
  if (!answered) {
    std::fprintf(stderr, "the call was not answered\n");
    return kNoReply;
  }
  wayglass_host::PrintingResult printer;
  if (!flutter::StandardMethodCodec::GetInstance().DecodeAndProcessResponseEnvelope(
          reply.data(), reply.size(), &printer)) {
    std::fprintf(stderr, "malformed reply\n");
    return kNoReply;
  }
  return kReplied;
}

}  // namespace

int main(int argc, char** argv) { return Run(std::vector<std::string>(argv, argv + argc)); }
