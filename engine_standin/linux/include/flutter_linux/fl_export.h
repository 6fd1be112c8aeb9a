#ifndef FLUTTER_STANDIN_LINUX_FL_EXPORT_H_
#define FLUTTER_STANDIN_LINUX_FL_EXPORT_H_

// The engine library is built with hidden visibility; what plug-ins call is
// exported, as G_MODULE_EXPORT does in the engine.
#define FL_STANDIN_EXPORT __attribute__((visibility("default")))

#endif
