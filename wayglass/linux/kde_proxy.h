#ifndef WAYGLASS_LINUX_KDE_PROXY_H_
#define WAYGLASS_LINUX_KDE_PROXY_H_

#include <memory>
#include <string>
#include <vector>

#include "desktop_proxy.h"
#include "kioslaverc_file.h"

namespace proxy {

// Where KDE keeps the proxy: the user's kioslaverc and the system ones that
// may lock its group.
struct KdeConfigFiles {
  std::string user_file;                  // $XDG_CONFIG_HOME/kioslaverc
  std::vector<std::string> system_files;  // kioslaverc in each $XDG_CONFIG_DIRS dir
};

// The files for the environment: XDG_CONFIG_HOME (default ~/.config) and
// XDG_CONFIG_DIRS (default /etc/xdg).
KdeConfigFiles KdeConfigFilesFromEnvironment();

// KDE's proxy settings: the "[Proxy Settings]" group of the user's
// kioslaverc, written as KConfig writes it (kioslaverc_file.h), then the
// session-bus signal that makes KIO read it again. Plasma 6 (KF6) keeps the
// same file, group, keys and signal.
std::unique_ptr<DesktopProxy> CreateKdeProxy(KdeConfigFiles files, ConfigWriteOptions options = {});

}  // namespace proxy

#endif
