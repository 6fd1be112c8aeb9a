#ifndef WAYGLASS_LINUX_GSETTINGS_WRITES_H_
#define WAYGLASS_LINUX_GSETTINGS_WRITES_H_

#include <gio/gio.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../common/saved_record.h"

namespace proxy {

// One key of GNOME's proxy settings and what it is to become.
struct GnomeWrite {
  std::string child;  // "" for org.gnome.system.proxy itself, else "http" and so on
  std::string key;
  std::shared_ptr<GVariant> value;  // null: back to the default (no user value)
};
using GnomeWrites = std::vector<GnomeWrite>;

std::shared_ptr<GVariant> OwnedVariant(GVariant* value);  // takes a floating or full reference

// Whether what is written is stored for the session: the dconf backend with
// a session bus to reach its service. The memory backend (dconf's module
// missing) keeps writes in the process; without a bus dconf's writes go
// nowhere.
bool StoresForTheSession();

// Writes every key as one change (one delayed apply), then waits until the
// backend has it and reads every key back. False, with nothing written, when
// the settings are not stored for the session or any key is locked; false
// when a key reads back otherwise (a lock that came meanwhile drops the
// whole change).
bool ApplyGnomeWrites(GSettings* root, const GnomeWrites& writes);

// The keys' current values as a record's values ("child/key" = "v" and the
// typed value's text, or "d" for the default), and the writes that put them
// back, empty when a value does not parse as its key's type.
std::vector<std::pair<std::string, std::string>> SaveGnomeKeys(GSettings* root,
                                                               const GnomeWrites& keys);
std::optional<GnomeWrites> RestoreGnomeKeys(GSettings* root, const SavedRecord& record,
                                            const GnomeWrites& keys);

}  // namespace proxy

#endif
