#pragma once

#include <glib.h>

namespace brisvane::test {

template <typename Pred>
bool RunUntil(Pred done, unsigned timeoutMs) {
  bool expired = false;
  guint timer = g_timeout_add(
      timeoutMs, [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired);
  while (!done() && !expired) g_main_context_iteration(nullptr, TRUE);
  if (!expired) g_source_remove(timer);
  return done();
}

}  // namespace brisvane::test
