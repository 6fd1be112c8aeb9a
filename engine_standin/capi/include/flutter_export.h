#ifndef FLUTTER_STANDIN_FLUTTER_EXPORT_H_
#define FLUTTER_STANDIN_FLUTTER_EXPORT_H_

// Export marker of the stand-in engine library. The library defines
// FLUTTER_ENGINE_IMPL while it is built; its users import.
#if defined(_WIN32)
#if defined(FLUTTER_ENGINE_IMPL)
#define FLUTTER_EXPORT __declspec(dllexport)
#else
#define FLUTTER_EXPORT __declspec(dllimport)
#endif
#else
#define FLUTTER_EXPORT __attribute__((visibility("default")))
#endif

#endif
