#include "browser/EventLoop.h"

#include <glib.h>

namespace brisvane {

void WaitForEvent() { g_main_context_iteration(nullptr, TRUE); }

bool RunEventsUntil(const std::function<bool()>& done, unsigned limitMs) {
  // The timer both ends the wait and wakes a loop blocked on no other event.
  bool expired = false;
  const guint timer = g_timeout_add(
      limitMs,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  bool holds;
  while (!(holds = done()) && !expired) WaitForEvent();
  if (!expired) g_source_remove(timer);
  return holds;
}

}  // namespace brisvane
