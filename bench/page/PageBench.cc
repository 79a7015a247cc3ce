// Times one Save's work on a real page: navigate in a window of WIDTH x 800,
// wait for the page, then the program's own SaveShownPage (settle, resize
// to the document's scroll size + 50, draw, JPEG at quality 85), for a page
// of about the given megapixels at width 1250 (or WIDTH), or for the page
// at URL (served by someone else, so that another browser can be timed on
// the same page). A page taller than one JPEG is written in parts
// (OUTPUT-1.jpg ...), as --split does, or whole when OUTPUT ends in ".png".
// The steps are timed through the save's own seams: its caller's steps run
// once the page has settled, the drawings go through the browser (timed
// here), and the parts are asked for once the cuts are drawn.
// Prints one line; run one size per process so that the peak memory is that
// size's own. With BENCH_FLOOR=1, after the save (outside its figures): the
// drawing alone, and libjpeg-turbo's cjpeg on the same pixels (as PPM files
// of the same parts), to compare the save with.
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
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/PageSave.h"
#include "browser/WebBrowser.h"
#include "snapshot/DrawingStream.h"
#include "snapshot/JpegEncoder.h"
#include "snapshot/PageParts.h"
#include "snapshot/RowWriter.h"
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

// The program's browser, its drawings timed: what the engine takes to hand
// over its parts, apart from what the rows cost once handed on.
class TimedBrowser : public brisvane::TWebBrowser {
 public:
  void DrawArea(const brisvane::TRect& area, brisvane::IDrawingSink& sink) override {
    struct Timed : brisvane::IDrawingSink {
      brisvane::IDrawingSink& sink;
      double inSink = 0;
      explicit Timed(brisvane::IDrawingSink& s) : sink(s) {}
      void Part(const Cairo::RefPtr<Cairo::ImageSurface>& part, const brisvane::TRect& dest,
                int done) override {
        const auto start = Clock::now();
        sink.Part(part, dest, done);
        inSink += Since(start);
      }
      void Background(std::uint32_t rgb) override { sink.Background(rgb); }
    } timed(sink);
    const auto start = Clock::now();
    if (!drawn) firstDrawing = start;
    drawn = true;
    TWebBrowser::DrawArea(area, timed);
    seconds += Since(start) - timed.inSink;
    sinkSeconds += timed.inSink;
  }
  bool drawn = false;
  Clock::time_point firstDrawing;  // when the save's measuring was over
  double seconds = 0;      // waiting for the engine
  double sinkSeconds = 0;  // painting, encoding and writing the rows handed on
};

// Takes rows and does nothing with them: the drawing alone.
class Discard : public brisvane::IRowWriter {
 public:
  void Add(const void*) override {}
};

// Writes rows as a binary PPM, for cjpeg.
class PpmWriter : public brisvane::IRowWriter {
 public:
  PpmWriter(const std::string& path, int width, int height) : width_(width), row_(3 * width) {
    file_ = std::fopen(path.c_str(), "wb");
    if (file_) std::fprintf(file_, "P6\n%d %d\n255\n", width, height);
  }
  ~PpmWriter() override {
    if (file_) std::fclose(file_);
  }
  void Add(const void* row) override {
    brisvane::ToRgb(static_cast<const unsigned char*>(row), row_.data(), static_cast<unsigned>(width_));
    if (file_) std::fwrite(row_.data(), 1, row_.size(), file_);
  }

 private:
  std::FILE* file_ = nullptr;
  int width_;
  std::vector<unsigned char> row_;
};

// Hands each part's rows to a writer of its own.
class PartRows : public brisvane::IRowWriter {
 public:
  PartRows(std::vector<int> tops, const std::function<brisvane::IRowWriter*(std::size_t part)>& open)
      : tops_(std::move(tops)), open_(open) {}
  void Add(const void* row) override {
    if (part_ + 1 < tops_.size() && y_ == tops_[part_ + 1]) ++part_;
    if (!writer_ || opened_ != part_) writer_ = open_(opened_ = part_);
    writer_->Add(row);
    ++y_;
  }

 private:
  std::vector<int> tops_;
  std::function<brisvane::IRowWriter*(std::size_t)> open_;
  brisvane::IRowWriter* writer_ = nullptr;
  std::size_t part_ = 0, opened_ = 0;
  int y_ = 0;
};

bool EndsWithPng(const std::string& name) {
  return name.size() > 4 && (name.compare(name.size() - 4, 4, ".png") == 0 ||
                             name.compare(name.size() - 4, 4, ".PNG") == 0);
}

// One save's figures, in seconds.
struct Figures {
  double load = 0, settle = 0, resize = 0, cuts = 0, draw = 0, jpeg = 0;
  brisvane::PageSaveResult result;
};

// Loads `url` and saves it to `output` as the program does, timing each
// step. Throws when nothing was written.
Figures TimedSave(TimedBrowser& browser, const std::string& url, const std::string& output) {
  using namespace brisvane;
  Figures figures;
  // The program's browser is made with its window, well before a Save is
  // clicked, and starts its engine then; Chromium's side likewise starts
  // timing after its launch. A second for that.
  bool started = false;
  g_timeout_add_seconds(1, [](gpointer flag) -> gboolean {
    *static_cast<bool*>(flag) = true;
    return G_SOURCE_REMOVE;
  }, &started);
  while (!started) g_main_context_iteration(nullptr, TRUE);
  const auto start = Clock::now();
  browser.Navigate(test::Wide(url));
  if (!WaitForPage(browser, [&] { return Since(start) > 120; })) throw BrowserError("the page did not load");
  if (const Glib::ustring unsavable = UnsavableReason(browser); !unsavable.empty()) throw BrowserError(unsavable);
  figures.load = Since(start);

  // The save as the program makes it, the page left as drawn as the tool
  // leaves its last page; a page taller than one JPEG in parts, as --split
  // writes them once the cuts are drawn.
  JpegTarget target = JpegTarget::File(output);
  if (EndsWithPng(output)) target.format = ImageFormat::Png;
  Clock::time_point settled, cut;
  bool parts = false;
  target.splitTooTall = [&](const PartsPlan&) {
    cut = Clock::now();
    parts = true;
    browser.seconds = browser.sinkSeconds = 0;
    return true;
  };
  const auto saving = Clock::now();
  figures.result = SaveShownPage(
      browser, target, [] { return std::uint8_t{85}; },
      [&](TWebBrowser&) -> std::optional<StepFailure> {
        settled = Clock::now();
        return std::nullopt;
      },
      nullptr, AfterSave::LeaveAsDrawn);
  const double total = Since(saving);
  if (!figures.result.written) throw BrowserError("no image: " + figures.result.reason);
  const auto seconds = [](Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
  };
  figures.settle = seconds(saving, settled);
  figures.resize = seconds(settled, browser.firstDrawing);
  figures.cuts = parts ? seconds(browser.firstDrawing, cut) : 0;
  figures.draw = browser.seconds;
  figures.jpeg = total - figures.settle - figures.resize - figures.cuts - figures.draw;
  return figures;
}

// The floor to compare with, for the page as the save left it: the drawing
// alone, and cjpeg on its pixels (PPM files of the save's parts).
std::string Floor(brisvane::TWebBrowser& browser, const std::string& output, int width, int height) {
  using namespace brisvane;
  const TRect area{0, 0, width, height};
  // The same parts as the save's, told again outside its figures.
  const std::vector<int> tops =
      height > TJPEGEncoder::kMaxSide ? PartTops(browser, area, 1, TJPEGEncoder::kMaxSide) : std::vector<int>{0};
  Discard discard;
  auto start = Clock::now();
  DrawInto(browser, area, 1, discard);
  const double drawOnly = Since(start);
  std::vector<std::unique_ptr<PpmWriter>> ppms;
  std::vector<std::string> ppmNames;
  PartRows parts(tops, [&](std::size_t part) {
    const int bottom = part + 1 < tops.size() ? tops[part + 1] : height;
    ppmNames.push_back(output + "." + std::to_string(part) + ".ppm");
    ppms.push_back(std::make_unique<PpmWriter>(ppmNames.back(), width, bottom - tops[part]));
    return ppms.back().get();
  });
  DrawInto(browser, area, 1, parts);
  ppms.clear();
  double cjpeg = 0;
  for (const std::string& ppm : ppmNames) {
    const std::string command = "cjpeg -dct float -baseline -quality 85 -outfile /dev/null " + ppm;
    start = Clock::now();
    if (std::system(command.c_str()) != 0) throw std::runtime_error("cjpeg failed");
    cjpeg += Since(start);
    std::remove(ppm.c_str());
  }
  char text[120];
  std::snprintf(text, sizeof text, "  drawonly %6.2f s  cjpeg %6.2f s", drawOnly, cjpeg);
  return text;
}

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

  TimedBrowser browser;
  browser.SetWidth(pageWidth);
  browser.SetHeight(800);
  browser.SetLayoutSize(pageWidth, 800);
  Figures f;
  long webKb = 0;
  try {
    f = TimedSave(browser, url, output);
    for (pid_t pid : test::WebProcesses()) webKb += test::PeakKb(pid);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "failed: %s\n", e.what());
    return 1;
  }
  const int width = f.result.width, viewHeight = f.result.height;
  long long bytes = 0;
  std::string names;
  for (const std::string& name : f.result.files) {
    struct stat file {};
    stat(name.c_str(), &file);
    bytes += file.st_size;
    names += (names.empty() ? "" : ",") + name;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);

  // Those that helped the save's own drawing, before the floor draws again.
  const int helpers = browser.DrawingHelpersUsed();
  std::string floor;
  if (const char* wanted = std::getenv("BENCH_FLOOR"); wanted && *wanted == '1' && !EndsWithPng(output)) {
    try {
      floor = Floor(browser, output, width, viewHeight);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "no floor: %s\n", e.what());
    }
  }
  std::printf(
      "%5.1f MP  %4d x %6d  load %6.2f s  settle %6.3f s  resize %6.2f s  cuts %6.2f s  draw %6.2f s  "
      "copy+jpeg %6.2f s  total %6.2f s  file %6.1f MB  parts %zu  helpers %d  peak: program %5ld MB, web process %5ld MB%s\n"
      "files: %s\n",
      double(width) * viewHeight / 1e6, width, viewHeight, f.load, f.settle, f.resize, f.cuts, f.draw, f.jpeg,
      f.load + f.settle + f.resize + f.cuts + f.draw + f.jpeg, bytes / 1e6, f.result.files.size(),
      helpers, usage.ru_maxrss / 1024, webKb / 1024, floor.c_str(), names.c_str());
  return 0;
}
