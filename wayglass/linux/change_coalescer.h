#ifndef WAYGLASS_LINUX_CHANGE_COALESCER_H_
#define WAYGLASS_LINUX_CHANGE_COALESCER_H_

#include <glib.h>

#include <functional>
#include <optional>

#include "desktop_proxy.h"

namespace proxy {

// Turns a burst of change signals into one reading, as on Windows: the first
// Poke starts a wait of kSettleMilliseconds on the thread-default main
// context (a settings page or another program writes key after key); then
// the settings are read once and passed on only when they differ from the
// last ones passed (at first: the ones read at construction).
class ChangeCoalescer {
 public:
  using Reader = std::function<std::optional<DesktopProxySettings>()>;
  using Callback = std::function<void(const DesktopProxySettings&)>;

  ChangeCoalescer(Reader reader, Callback on_change);
  ~ChangeCoalescer();
  ChangeCoalescer(const ChangeCoalescer&) = delete;
  ChangeCoalescer& operator=(const ChangeCoalescer&) = delete;

  static constexpr guint kSettleMilliseconds = 50;

  void Poke();

 private:
  static gboolean OnSettled(gpointer self);

  Reader reader_;
  Callback on_change_;
  std::optional<DesktopProxySettings> last_;
  GSource* wait_ = nullptr;
};

}  // namespace proxy

#endif
