/*
 * Waits on the browser by running the main loop until its state satisfies a predicate or time runs
 * out, and finds the engine's view through GTK's own window list to query it.
 */
#include "tests/browser/BrowserTestSupport.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <glib.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

#include "tests/support/LoopbackServer.h"

namespace brisvane::test {

bool WaitComplete(const TWebBrowser& browser, unsigned timeoutMs) {
  return RunUntil([&] { return browser.ReadyState() == READYSTATE_COMPLETE; }, timeoutMs);
}

bool Load(TWebBrowser& browser, const std::string& url, unsigned timeoutMs) {
  browser.Navigate(Wide(url));
  return WaitComplete(browser, timeoutMs);
}

// Widens byte by byte without decoding, so text must be ASCII: a two-byte UTF-8 letter would
// become two wide characters.
std::wstring Wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

bool EngineFindsPageResponding() {
  // The browser keeps its view in an offscreen window of its own.
  bool responding = true;
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next) {
    if (!GTK_IS_OFFSCREEN_WINDOW(item->data)) continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(item->data));
    // An empty window or another kind of child is passed over, so with no web view found the
    // answer stays true; one unresponsive view makes it false.
    if (child && WEBKIT_IS_WEB_VIEW(child) &&
        !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(child)))
      responding = false;
  }
  // GTK hands over only the list, not references to its windows, so the nodes alone are freed.
  g_list_free(windows);
  return responding;
}

}  // namespace brisvane::test
