#ifndef FLUTTER_STANDIN_LINUX_FL_METHOD_CODEC_H_
#define FLUTTER_STANDIN_LINUX_FL_METHOD_CODEC_H_

#include <glib-object.h>

#include "fl_export.h"

G_BEGIN_DECLS

// Only the standard method codec exists here; FlMethodCodec is its base, as
// channels take it.
FL_STANDIN_EXPORT G_DECLARE_DERIVABLE_TYPE(FlMethodCodec, fl_method_codec, FL, METHOD_CODEC,
                                           GObject)
struct _FlMethodCodecClass {
  GObjectClass parent_class;
};

FL_STANDIN_EXPORT G_DECLARE_FINAL_TYPE(FlStandardMethodCodec, fl_standard_method_codec, FL,
                                       STANDARD_METHOD_CODEC, FlMethodCodec)

FL_STANDIN_EXPORT FlStandardMethodCodec* fl_standard_method_codec_new(void);

G_END_DECLS

#endif
