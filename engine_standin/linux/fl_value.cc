// FlValue: reference-counted codec values.
#include <flutter_linux/fl_value.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

// Implements a reference-counted tree of values in which one struct serves every type and the type
// tag says which field counts. Lists and maps share one child vector, where a map keeps each key
// directly before its value. Containers own a reference to each child: the plain add functions
// take a new one and forward to the _take forms, which adopt the caller's. Map insertion and
// lookup search linearly with fl_value_equal. The count is a plain int, so threads must not
// reference or release a value concurrently.
struct _FlValue {
  int references = 1;
  FlValueType type = FL_VALUE_TYPE_NULL;
  bool boolean = false;
  int64_t integer = 0;
  double number = 0;
  std::string text;
  std::vector<FlValue*> children;  // list elements, or map keys and values alternating
};

namespace {

FlValue* NewValue(FlValueType type) {
  auto* value = new FlValue;
  value->type = type;
  return value;
}

// Accepts null, so one check in a getter covers both a missing value and a wrong type. Getters do
// not convert: reading an int value as a float logs a critical and gives 0.
bool Has(FlValue* value, FlValueType type) { return value != nullptr && value->type == type; }

}  // namespace

FlValue* fl_value_new_null(void) { return NewValue(FL_VALUE_TYPE_NULL); }

FlValue* fl_value_new_bool(bool value) {
  FlValue* result = NewValue(FL_VALUE_TYPE_BOOL);
  result->boolean = value;
  return result;
}

FlValue* fl_value_new_int(int64_t value) {
  FlValue* result = NewValue(FL_VALUE_TYPE_INT);
  result->integer = value;
  return result;
}

FlValue* fl_value_new_float(double value) {
  FlValue* result = NewValue(FL_VALUE_TYPE_FLOAT);
  result->number = value;
  return result;
}

FlValue* fl_value_new_string(const gchar* value) {
  // A null pointer becomes an empty string value, not a null value.
  return fl_value_new_string_sized(value, value ? std::strlen(value) : 0);
}

// The buffer needs no terminator within length. Five bytes holding a, b, NUL, c, d are stored as
// "ab".
FlValue* fl_value_new_string_sized(const gchar* value, size_t length) {
  FlValue* result = NewValue(FL_VALUE_TYPE_STRING);
  // Strings are C strings, as in the engine: a NUL ends them.
  if (length > 0) result->text.assign(value, strnlen(value, length));
  return result;
}

FlValue* fl_value_new_list(void) { return NewValue(FL_VALUE_TYPE_LIST); }
FlValue* fl_value_new_map(void) { return NewValue(FL_VALUE_TYPE_MAP); }

FlValue* fl_value_ref(FlValue* value) {
  g_return_val_if_fail(value != nullptr, nullptr);
  ++value->references;
  return value;
}

void fl_value_unref(FlValue* value) {
  g_return_if_fail(value != nullptr);
  // Only the last release goes on to drop the container's reference to each child. This recurses
  // through nested containers, and a container placed inside itself would never reach zero.
  if (--value->references > 0) return;
  for (FlValue* child : value->children) fl_value_unref(child);
  delete value;
}

FlValueType fl_value_get_type(FlValue* value) {
  g_return_val_if_fail(value != nullptr, FL_VALUE_TYPE_NULL);
  return value->type;
}

bool fl_value_get_bool(FlValue* value) {
  g_return_val_if_fail(Has(value, FL_VALUE_TYPE_BOOL), false);
  return value->boolean;
}

int64_t fl_value_get_int(FlValue* value) {
  g_return_val_if_fail(Has(value, FL_VALUE_TYPE_INT), 0);
  return value->integer;
}

double fl_value_get_float(FlValue* value) {
  g_return_val_if_fail(Has(value, FL_VALUE_TYPE_FLOAT), 0);
  return value->number;
}

const gchar* fl_value_get_string(FlValue* value) {
  g_return_val_if_fail(Has(value, FL_VALUE_TYPE_STRING), nullptr);
  // Points into the value, so it is valid only while the value lives.
  return value->text.c_str();
}

size_t fl_value_get_length(FlValue* value) {
  if (Has(value, FL_VALUE_TYPE_LIST)) return value->children.size();
  g_return_val_if_fail(Has(value, FL_VALUE_TYPE_MAP), 0);
  // Six slots are three entries.
  return value->children.size() / 2;
}

void fl_value_append(FlValue* list, FlValue* child) {
  g_return_if_fail(child != nullptr);
  fl_value_append_take(list, fl_value_ref(child));
}

void fl_value_append_take(FlValue* list, FlValue* child) {
  g_return_if_fail(Has(list, FL_VALUE_TYPE_LIST) && child != nullptr);
  list->children.push_back(child);
}

FlValue* fl_value_get_list_value(FlValue* list, size_t index) {
  g_return_val_if_fail(Has(list, FL_VALUE_TYPE_LIST) && index < list->children.size(), nullptr);
  return list->children[index];
}

void fl_value_set(FlValue* map, FlValue* key, FlValue* value) {
  g_return_if_fail(key != nullptr && value != nullptr);
  fl_value_set_take(map, fl_value_ref(key), fl_value_ref(value));
}

void fl_value_set_take(FlValue* map, FlValue* key, FlValue* value) {
  g_return_if_fail(Has(map, FL_VALUE_TYPE_MAP) && key != nullptr && value != nullptr);
  // An equal key keeps its place and takes the new value.
  for (size_t i = 0; i < map->children.size(); i += 2) {
    if (fl_value_equal(map->children[i], key)) {
      // Both passed references belong to the map now, so the spare key is released along with the
      // replaced value. Setting a to 3 in the slots a, 1, b, 2 gives a, 3, b, 2.
      fl_value_unref(key);
      fl_value_unref(map->children[i + 1]);
      map->children[i + 1] = value;
      return;
    }
  }
  map->children.push_back(key);
  map->children.push_back(value);
}

void fl_value_set_string_take(FlValue* map, const gchar* key, FlValue* value) {
  fl_value_set_take(map, fl_value_new_string(key), value);
}

FlValue* fl_value_get_map_key(FlValue* map, size_t index) {
  g_return_val_if_fail(Has(map, FL_VALUE_TYPE_MAP) && index < map->children.size() / 2, nullptr);
  // Entry 1 has its key in slot 2 and its value in slot 3.
  return map->children[2 * index];
}

FlValue* fl_value_get_map_value(FlValue* map, size_t index) {
  g_return_val_if_fail(Has(map, FL_VALUE_TYPE_MAP) && index < map->children.size() / 2, nullptr);
  return map->children[2 * index + 1];
}

FlValue* fl_value_lookup(FlValue* map, FlValue* key) {
  g_return_val_if_fail(Has(map, FL_VALUE_TYPE_MAP), nullptr);
  for (size_t i = 0; i < map->children.size(); i += 2) {
    if (fl_value_equal(map->children[i], key)) return map->children[i + 1];
  }
  // Null means the key is absent; a stored null value comes back as an object of the null type.
  return nullptr;
}

FlValue* fl_value_lookup_string(FlValue* map, const gchar* key) {
  // The temporary key is freed on return, while the result stays owned by the map.
  g_autoptr(FlValue) wanted = fl_value_new_string(key);
  return fl_value_lookup(map, wanted);
}

bool fl_value_equal(FlValue* a, FlValue* b) {
  g_return_val_if_fail(a != nullptr && b != nullptr, false);
  // No numeric conversion takes place: int 1 and float 1.0 differ, also as map keys.
  if (a->type != b->type) return false;
  switch (a->type) {
    case FL_VALUE_TYPE_NULL: return true;
    case FL_VALUE_TYPE_BOOL: return a->boolean == b->boolean;
    case FL_VALUE_TYPE_INT: return a->integer == b->integer;
    // NaN is unequal to itself, so a NaN key is never found and setting it again adds another
    // entry.
    case FL_VALUE_TYPE_FLOAT: return a->number == b->number;
    case FL_VALUE_TYPE_STRING: return a->text == b->text;
    case FL_VALUE_TYPE_LIST:
    case FL_VALUE_TYPE_MAP: break;
  }
  // Maps are compared slot by slot, so insertion order counts: a:1, b:2 is not equal to b:2, a:1.
  if (a->children.size() != b->children.size()) return false;
  for (size_t i = 0; i < a->children.size(); ++i) {
    if (!fl_value_equal(a->children[i], b->children[i])) return false;
  }
  return true;
}
