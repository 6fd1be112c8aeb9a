// The saved settings' file.
#include "saved_settings_file.h"

#include <gio/gio.h>
#include <glib/gstdio.h>

#include <cerrno>

namespace proxy {

std::string SavedSettingsFile::Path() const {
  const char* state_home = g_getenv("XDG_STATE_HOME");
  g_autofree gchar* folder =
      state_home != nullptr && g_path_is_absolute(state_home)
          ? g_build_filename(state_home, "wayglass", nullptr)
          : g_build_filename(g_get_home_dir(), ".local", "state", "wayglass", nullptr);
  g_autofree gchar* path = g_build_filename(folder, (name_ + ".saved").c_str(), nullptr);
  return path;
}

LoadedRecord SavedSettingsFile::Load() const {
  g_autofree gchar* contents = nullptr;
  gsize length = 0;
  g_autoptr(GError) error = nullptr;
  if (!g_file_get_contents(Path().c_str(), &contents, &length, &error)) {
    if (g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT)) return {};
    return {SavedState::kDamaged, std::nullopt};
  }
  return LoadedFromText(std::string_view(contents, length));
}

bool SavedSettingsFile::Store(const SavedRecord& record) const {
  const std::string path = Path();
  g_autofree gchar* folder = g_path_get_dirname(path.c_str());
  if (g_mkdir_with_parents(folder, 0700) != 0) return false;
  const std::string text = EncodeSavedRecord(record);
  return g_file_set_contents_full(path.c_str(), text.data(), static_cast<gssize>(text.size()),
                                  static_cast<GFileSetContentsFlags>(
                                      G_FILE_SET_CONTENTS_CONSISTENT | G_FILE_SET_CONTENTS_DURABLE),
                                  0600, nullptr);
}

bool SavedSettingsFile::Remove() const { return g_remove(Path().c_str()) == 0 || errno == ENOENT; }

}  // namespace proxy
