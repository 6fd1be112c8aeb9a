#ifndef WAYGLASS_COMMON_SAVED_RECORD_H_
#define WAYGLASS_COMMON_SAVED_RECORD_H_

// Platform-neutral: the record of the user's own proxy settings that
// StartProxy keeps in the plug-in's per-user store (Windows: a registry value,
// Linux: a file) so that StopProxy can put them back, also after a crash.
// Text: a first line naming the format, "port=N" (the port we set, which
// tells our settings from others'), then one "name=value" line per saved
// value, with '\\', '\n', '\r' and NUL escaped, so any bytes survive.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

struct SavedRecord {
  int32_t port = 0;
  std::vector<std::pair<std::string, std::string>> values;  // names hold no '=' nor line break

  bool operator==(const SavedRecord& other) const {
    return port == other.port && values == other.values;
  }
};

// What a store holds: nothing, a record, or bytes that are no record (a
// damaged record still counts as kept: a restore reports it and applies none
// of it).
enum class SavedState { kNone, kSaved, kDamaged };
struct LoadedRecord {
  SavedState state = SavedState::kNone;
  std::optional<SavedRecord> record;  // only when kSaved
};

// The loaded form of a stored text.
LoadedRecord LoadedFromText(std::string_view text);

std::string EncodeSavedRecord(const SavedRecord& record);

// Empty unless the text is a whole record as EncodeSavedRecord writes it: a
// damaged record is refused as a whole, never read in part.
std::optional<SavedRecord> DecodeSavedRecord(std::string_view text);

// The value of name, or null.
const std::string* FindSavedValue(const SavedRecord& record, std::string_view name);

}  // namespace proxy

#endif
