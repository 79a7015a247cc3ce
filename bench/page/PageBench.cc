// Times one Save's work on a real page: navigate in a window of WIDTH x 800,
// wait for the page to settle, resize to the document's scroll size + 50,
// draw, JPEG at quality 85, for a page of about the given
// megapixels at width 1250 (or WIDTH), or for the page at URL (served by
// someone else, so that another browser can be timed on the same page).
// Prints one line; run one size per process so that the peak memory is that
// size's own.
//   page_bench MEGAPIXELS|URL [OUTPUT.jpg [WIDTH]]
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "browser/WebBrowser.h"
#include "snapshot/SnapshotToJpeg.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/LoopbackServer.h"

namespace {

using Clock = std::chrono::steady_clock;

double Since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sections of text and colour, 400 pixels each, filling `height`.
std::string Page(int width, int height) {
  std::string html =
      "<!DOCTYPE html><html><head><style>"
      "body{margin:0;width:" + std::to_string(width) + "px;font:16px/1.5 sans-serif}"
      "section{height:400px;overflow:hidden;padding:0 20px;box-sizing:border-box}"
      "section:nth-child(odd){background:#eef}"
      ".box{float:right;width:300px;height:200px;margin:20px;border-radius:12px}"
      "</style></head><body>";
  const std::string text =
      "Brisvane saves a whole web page as one JPEG file. The page is loaded in an embedded "
      "browser, laid out at its full size and drawn into a bitmap, which is then encoded. ";
  for (int top = 0, i = 0; top < height; top += 400, ++i) {
    char box[160];
    std::snprintf(box, sizeof box, "<div class='box' style='background:hsl(%d,70%%,55%%)'></div>",
                  (i * 37) % 360);
    html += "<section><h2>Section " + std::to_string(i + 1) + "</h2>" + box;
    for (int p = 0; p < 3; ++p) html += "<p>" + text + text + text + "</p>";
    html += "</section>";
  }
  return html + "</body></html>";
}

// Times the browser's Draw inside SnapshotToJpeg.
class TimedView : public brisvane::IViewObject {
 public:
  explicit TimedView(brisvane::IViewObject& inner) : inner_(inner) {}
  void Draw(brisvane::TBitmap& target, const brisvane::TRect& bounds) override {
    const auto start = Clock::now();
    inner_.Draw(target, bounds);
    seconds = Since(start);
  }
  double seconds = 0;

 private:
  brisvane::IViewObject& inner_;
};

}  // namespace

int main(int argc, char** argv) {
  using namespace brisvane;
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s MEGAPIXELS|URL [OUTPUT.jpg [WIDTH]]\n", argv[0]);
    return 2;
  }
  const std::string first = argv[1];
  const bool given = first.rfind("http://", 0) == 0 || first.rfind("https://", 0) == 0;
  const double megapixels = given ? 0 : std::atof(argv[1]);
  const std::string output = argc > 2 ? argv[2] : "/tmp/brisvane-page-bench.jpg";
  const int pageWidth = argc > 3 ? std::atoi(argv[3]) : 1250;
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "no display: run under xvfb-run (bench/page/run.sh does)\n");
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();

  // Whole sections, about the asked-for area.
  const int height = static_cast<int>(megapixels * 1e6 / pageWidth / 400 + 0.5) * 400;
  test::LoopbackServer server;
  if (!given) server.Add("/page.html", Page(pageWidth, height));
  const std::string url = given ? first : server.Url("/page.html");

  TWebBrowser browser;
  browser.SetWidth(pageWidth);
  browser.SetHeight(800);
  browser.SetLayoutSize(pageWidth, 800);
  double load = 0, settle = 0, resize = 0, jpeg = 0;
  int width = 0, viewHeight = 0;
  TimedView timed(*browser.DefaultInterface());
  SnapshotResult result;
  long webKb = 0;
  try {
    // The program's browser is made with its window, well before a Save is
    // clicked, and starts its engine then; Chromium's side likewise starts
    // timing after its launch. A second for that.
    bool started = false;
    g_timeout_add_seconds(1, [](gpointer flag) -> gboolean {
      *static_cast<bool*>(flag) = true;
      return G_SOURCE_REMOVE;
    }, &started);
    while (!started) g_main_context_iteration(nullptr, TRUE);
    auto start = Clock::now();
    browser.Navigate(test::Wide(url));
    if (!test::WaitComplete(browser, 120000)) throw BrowserError("the page did not load");
    load = Since(start);

    start = Clock::now();
    browser.Settle();
    settle = Since(start);

    start = Clock::now();
    browser.SetVisible(false);
    viewHeight = browser.DocumentScrollHeight() + 50;
    if (!browser.SetHeight(viewHeight)) throw BrowserError("height refused");
    width = std::max(browser.DocumentScrollWidth(), pageWidth) + 50;
    if (!browser.SetWidth(width)) throw BrowserError("width refused");
    resize = Since(start);

    start = Clock::now();
    result = SnapshotToJpeg(&timed, output, viewHeight, width, viewHeight, width, 85);
    jpeg = Since(start) - timed.seconds;
    if (!result.Written()) throw BrowserError("no JPEG: " + result.detail);
    for (pid_t pid : test::WebProcesses()) webKb += test::PeakKb(pid);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  struct stat file {};
  stat(output.c_str(), &file);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "%5.1f MP  %4d x %5d  load %6.2f s  settle %6.3f s  resize %6.2f s  draw %6.2f s  "
      "copy+jpeg %6.2f s  total %6.2f s  file %6.1f MB  peak: program %5ld MB, web process %5ld MB\n",
      double(width) * viewHeight / 1e6, width, viewHeight, load, settle, resize, timed.seconds,
      jpeg, load + settle + resize + timed.seconds + jpeg, file.st_size / 1e6, usage.ru_maxrss / 1024,
      webKb / 1024);
  return 0;
}
