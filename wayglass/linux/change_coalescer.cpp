// One reading per burst of change signals.
#include "change_coalescer.h"

#include <utility>

namespace proxy {

ChangeCoalescer::ChangeCoalescer(Reader reader, Callback on_change)
    : reader_(std::move(reader)), on_change_(std::move(on_change)), last_(reader_()) {}

ChangeCoalescer::~ChangeCoalescer() {
  if (wait_ == nullptr) return;
  g_source_destroy(wait_);
  g_source_unref(wait_);
}

void ChangeCoalescer::Poke() {
  if (wait_ != nullptr) return;
  wait_ = g_timeout_source_new(kSettleMilliseconds);
  g_source_set_callback(wait_, &ChangeCoalescer::OnSettled, this, nullptr);
  g_source_attach(wait_, g_main_context_get_thread_default());
}

gboolean ChangeCoalescer::OnSettled(gpointer data) {
  auto* self = static_cast<ChangeCoalescer*>(data);
  g_source_unref(self->wait_);
  self->wait_ = nullptr;
  const auto settings = self->reader_();
  if (!settings || settings == self->last_) return G_SOURCE_REMOVE;
  self->last_ = settings;
  // The callback may end the watch, and with it this object: a copy runs.
  const Callback on_change = self->on_change_;
  on_change(*settings);
  return G_SOURCE_REMOVE;
}

}  // namespace proxy
