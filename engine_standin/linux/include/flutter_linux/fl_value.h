#ifndef FLUTTER_STANDIN_LINUX_FL_VALUE_H_
#define FLUTTER_STANDIN_LINUX_FL_VALUE_H_

#include <glib.h>
#include <stdint.h>

#include "fl_export.h"

G_BEGIN_DECLS

// A reference-counted value of the standard codec. New values come with one
// reference; containers take their own references to what is added (the
// _take forms adopt the caller's).
typedef struct _FlValue FlValue;

typedef enum {
  FL_VALUE_TYPE_NULL,
  FL_VALUE_TYPE_BOOL,
  FL_VALUE_TYPE_INT,
  FL_VALUE_TYPE_FLOAT,
  FL_VALUE_TYPE_STRING,
  FL_VALUE_TYPE_LIST,
  FL_VALUE_TYPE_MAP,
} FlValueType;

FL_STANDIN_EXPORT FlValue* fl_value_new_null(void);
FL_STANDIN_EXPORT FlValue* fl_value_new_bool(bool value);
FL_STANDIN_EXPORT FlValue* fl_value_new_int(int64_t value);
FL_STANDIN_EXPORT FlValue* fl_value_new_float(double value);
FL_STANDIN_EXPORT FlValue* fl_value_new_string(const gchar* value);
// Strings are C strings: the sized form stops at a NUL within length.
FL_STANDIN_EXPORT FlValue* fl_value_new_string_sized(const gchar* value, size_t length);
FL_STANDIN_EXPORT FlValue* fl_value_new_list(void);
FL_STANDIN_EXPORT FlValue* fl_value_new_map(void);

FL_STANDIN_EXPORT FlValue* fl_value_ref(FlValue* value);
FL_STANDIN_EXPORT void fl_value_unref(FlValue* value);

FL_STANDIN_EXPORT FlValueType fl_value_get_type(FlValue* value);
FL_STANDIN_EXPORT bool fl_value_get_bool(FlValue* value);
FL_STANDIN_EXPORT int64_t fl_value_get_int(FlValue* value);
FL_STANDIN_EXPORT double fl_value_get_float(FlValue* value);
FL_STANDIN_EXPORT const gchar* fl_value_get_string(FlValue* value);
// Elements of a list, or entries of a map (in insertion order).
FL_STANDIN_EXPORT size_t fl_value_get_length(FlValue* value);

FL_STANDIN_EXPORT void fl_value_append(FlValue* list, FlValue* child);
FL_STANDIN_EXPORT void fl_value_append_take(FlValue* list, FlValue* child);
FL_STANDIN_EXPORT FlValue* fl_value_get_list_value(FlValue* list, size_t index);

FL_STANDIN_EXPORT void fl_value_set(FlValue* map, FlValue* key, FlValue* value);
FL_STANDIN_EXPORT void fl_value_set_take(FlValue* map, FlValue* key, FlValue* value);
FL_STANDIN_EXPORT void fl_value_set_string_take(FlValue* map, const gchar* key, FlValue* value);
FL_STANDIN_EXPORT FlValue* fl_value_get_map_key(FlValue* map, size_t index);
FL_STANDIN_EXPORT FlValue* fl_value_get_map_value(FlValue* map, size_t index);
// The value under an equal key (borrowed), or NULL.
FL_STANDIN_EXPORT FlValue* fl_value_lookup(FlValue* map, FlValue* key);
FL_STANDIN_EXPORT FlValue* fl_value_lookup_string(FlValue* map, const gchar* key);

FL_STANDIN_EXPORT bool fl_value_equal(FlValue* a, FlValue* b);

G_DEFINE_AUTOPTR_CLEANUP_FUNC(FlValue, fl_value_unref)

G_END_DECLS

#endif
