#ifndef WAYGLASS_TESTS_WINDOWS_MEMORY_SAVED_SETTINGS_H_
#define WAYGLASS_TESTS_WINDOWS_MEMORY_SAVED_SETTINGS_H_

#include <optional>
#include <string>

#include "saved_settings_store.h"

namespace proxy {

// The record kept in memory as the registry would keep its bytes; a store
// that refuses to write on request.
class MemorySavedSettings final : public SavedSettingsStore {
 public:
  std::optional<std::string> text;  // the stored bytes
  bool refuse_writes = false;

  LoadedRecord Load() override { return text ? LoadedFromText(*text) : LoadedRecord{}; }
  bool Store(const SavedRecord& record) override {
    if (refuse_writes) return false;
    text = EncodeSavedRecord(record);
    return true;
  }
  bool Remove() override {
    text.reset();
    return true;
  }
};

}  // namespace proxy

#endif
