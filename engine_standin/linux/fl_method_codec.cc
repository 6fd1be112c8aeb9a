// The codec objects channels take; the bytes themselves are in standard_codec.cc.
#include <flutter_linux/fl_method_codec.h>

// Defines a base codec type and a standard type derived from it, both without state of their own,
// so that a channel constructor can check what kind of codec it was given.
G_DEFINE_TYPE(FlMethodCodec, fl_method_codec, G_TYPE_OBJECT)

static void fl_method_codec_class_init(FlMethodCodecClass*) {}
static void fl_method_codec_init(FlMethodCodec*) {}

struct _FlStandardMethodCodec {
  FlMethodCodec parent_instance;
};

G_DEFINE_TYPE(FlStandardMethodCodec, fl_standard_method_codec, fl_method_codec_get_type())

static void fl_standard_method_codec_class_init(FlStandardMethodCodecClass*) {}
static void fl_standard_method_codec_init(FlStandardMethodCodec*) {}

FlStandardMethodCodec* fl_standard_method_codec_new(void) {
  return FL_STANDARD_METHOD_CODEC(g_object_new(fl_standard_method_codec_get_type(), nullptr));
}
