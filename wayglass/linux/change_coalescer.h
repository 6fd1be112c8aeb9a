#ifndef WAYGLASS_LINUX_CHANGE_COALESCER_H_
#define WAYGLASS_LINUX_CHANGE_COALESCER_H_

#include <glib.h>

#include <functional>
#include <optional>

#include "desktop_proxy.h"

namespace proxy {

// Turns a burst of change signals into one reading: the first Poke schedules
// an idle source on the thread-default main context; it reads the settings
// once and passes them on only when they differ from the last ones passed
// (at first: the ones read at construction).
class ChangeCoalescer {
 public:
  using Reader = std::function<std::optional<DesktopProxySettings>()>;
  using Callback = std::function<void(const DesktopProxySettings&)>;

  ChangeCoalescer(Reader reader, Callback on_change);
  ~ChangeCoalescer();
  ChangeCoalescer(const ChangeCoalescer&) = delete;
  ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

  void Poke();

 private:
  static gboolean OnIdle(gpointer self);

  Reader reader_;
  Callback on_change_;
  std::optional<DesktopProxySettings> last_;
  GSource* idle_ = nullptr;
};

}  // namespace proxy

#endif
