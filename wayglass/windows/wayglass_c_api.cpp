// The plug-in's one export, called by the app's generated plug-in registrant.
#include "include/wayglass/wayglass_c_api.h"

#include <flutter/plugin_registrar_windows.h>

#include "wayglass_plugin.h"

void WayglassCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  proxy::Wayglass::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(
          registrar));
}
