#ifndef WAYGLASS_LINUX_SAVED_SETTINGS_FILE_H_
#define WAYGLASS_LINUX_SAVED_SETTINGS_FILE_H_

#include <optional>
#include <string>

#include "../common/saved_record.h"

namespace proxy {

// The user's own settings that StartProxy replaced, kept in a file of the
// plug-in's own: $XDG_STATE_HOME/wayglass/NAME.saved (~/.local/state when
// unset), folder 0700, file 0600, replaced whole (temporary file, fsync,
// rename), so that a crash leaves the old record or the new one.
class SavedSettingsFile {
 public:
  // The path for the environment at the time of the call.
  explicit SavedSettingsFile(std::string name) : name_(std::move(name)) {}

  LoadedRecord Load() const;
  bool Store(const SavedRecord& record) const;
  bool Remove() const;

 private:
  std::string Path() const;

  std::string name_;
};

}  // namespace proxy

#endif
