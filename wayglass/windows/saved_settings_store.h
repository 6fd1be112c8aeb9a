#ifndef WAYGLASS_SAVED_SETTINGS_STORE_H_
#define WAYGLASS_SAVED_SETTINGS_STORE_H_

#include "../common/saved_record.h"

namespace proxy {

// Where the user's own proxy settings wait for a restore; a test puts a
// store in memory in its place.
class SavedSettingsStore {
 public:
  virtual ~SavedSettingsStore() = default;
  virtual LoadedRecord Load() = 0;
  virtual bool Store(const SavedRecord& record) = 0;
  virtual bool Remove() = 0;
};

// The plug-in's own per-user store: the value "SavedProxy" (REG_BINARY, the
// record's UTF-8 text) of HKCU\Software\wayglass, written whole by one
// RegSetValueExW, so that a crash leaves the old record or the new one.
class RegistrySavedSettings final : public SavedSettingsStore {
 public:
  LoadedRecord Load() override;
  bool Store(const SavedRecord& record) override;
  bool Remove() override;
};

}  // namespace proxy

#endif
