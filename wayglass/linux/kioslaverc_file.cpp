// Reading and atomically replacing a config file.
#include "kioslaverc_file.h"

#include <gio/gio.h>
#include <glib/gstdio.h>
#include <sys/stat.h>

namespace proxy {

std::optional<std::string> ReadConfigText(const std::string& path) {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (g_file_get_contents(path.c_str(), &contents, &length, &error)) {
    return std::string(contents, length);
  }
  if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return std::string();
  return std::nullopt;
}

bool ReplaceConfigText(const std::string& path, const std::string& text) {
  g_autofree gchar* folder = g_path_get_dirname(path.c_str());
  if (g_mkdir_with_parents(folder, 0700) != 0) return false;
  GStatBuf status;
  const int mode = g_stat(path.c_str(), &status) == 0 ? (status.st_mode & 07777) : 0600;
  g_autoptr(GError) error = nullptr;
  // CONSISTENT | DURABLE: written to a temporary file beside it, fsynced, renamed.
  return g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  mode, &error);
}

}  // namespace proxy
