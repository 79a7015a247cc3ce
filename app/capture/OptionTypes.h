#pragma once

// What brisvane-capture is asked to do: a page's options and the run's, as
// plain values, and the largest values the options take. Options.h reads
// them from the command line and a list's line.

#include <set>
#include <string>
#include <vector>

namespace brisvane::capture {

// How one page is loaded and saved: a plain value, the same whether it came
// from the command line or from a list's line (whose text a list's worker
// is given whole, and reads over the command line's).
struct PageOptions {
  int quality = 85;              // JPEG quality, 1 to 100
  int width = 1280;              // the width the page is measured at
  int height = 800;              // the window's height the page is laid out in
  unsigned timeoutSeconds = 60;  // how long the engine may take for the page
  std::string userAgent;                // empty: the engine's own
  std::vector<std::string> headers;     // "Name: value", sent with the page's request
  std::vector<std::string> cookies;     // "name=value", for the page's host
  std::string authFile;                 // a file of one line "user:password"; never its text
  std::string waitFor;                  // a CSS selector that must be shown first
  unsigned delayMs = 0;                 // after the page has settled
  std::vector<std::string> hide;        // CSS selectors made invisible
  std::vector<std::string> styles;      // CSS added to the page (a @FILE read already)
  std::vector<std::string> scripts;     // scripts run in the page (a @FILE read already)
  std::string selector;                 // empty: the whole page; else the first match's box only
  bool failOnHttpError = false;         // a status of 400 or more is not saved
  bool javascript = true;               // false: the page's own scripts do not run
  bool ignoreTlsErrors = false;         // an untrusted certificate is accepted
  bool blockAds = false;                // EasyList and EasyPrivacy run by the engine
  std::vector<std::string> blockLists;  // filter lists of the user's own (absolute paths)
  bool cookieBanners = false;           // consent dialogs refused, closed or hidden
  std::string waitForJs;                // a script expression that must turn true first
  std::vector<std::string> clicks;      // CSS selectors clicked, in order, the page settling after each
  std::vector<std::string> remove;      // CSS selectors taken out of the layout
  int margin = 50;                      // canvas right of and below the page, in pixels
  bool viewport = false;                // the window alone (width x height), not the whole page
  bool lossless = false;                // WebP: lossless, whatever the quality
  bool transparent = false;             // PNG, WebP: no background where the page paints none
  std::string paper;                    // PDF: "a4" or "letter"; empty: one page as long as the document
  bool touch = false;                   // the page is told of a touch screen

  bool operator==(const PageOptions& other) const;
  bool operator!=(const PageOptions& other) const { return !(*this == other); }
};

// The run's options.
struct Options {
  // Replacing a worker after 25 pages kept the memory of 1500 pages at 8 at
  // once within 7 % (never replaced, it grew by a third).
  static constexpr unsigned kDefaultWorkerPages = 25;

  PageOptions page;
  // Of the whole run (every page shares the one engine and display).
  int scale = 1;      // device pixels per CSS pixel, 1 to 3
  bool dark = false;  // pages see prefers-color-scheme: dark
  unsigned jobs = 1;  // pages saved at once from a list, a worker process each
  // --shard K/N: of a list, only the lines whose number modulo N is K - 1.
  unsigned shardIndex = 1;
  unsigned shardCount = 1;
  bool skipExisting = false;  // a page whose output exists is not saved again
  unsigned retries = 0;       // tries more for a page whose failure may pass
  // A worker process is replaced by a new one after this many pages (0: never).
  unsigned workerPages = kDefaultWorkerPages;
  // Started by a list's parent process to save the pages it is given (not
  // for users: --help does not name it).
  bool worker = false;
  bool shardGiven = false;  // --shard was given (a list's option only)
  std::string report;  // where the JSON report goes ("-": standard output); empty: none
  // A page too tall for one JPEG is written as FILE-1.jpg ... FILE-K.jpg.
  bool split = false;
  // --format jpeg|png|webp|pdf; empty: by FILE's extension (OutputFormat.h).
  std::string format;
  // --device NAME: the device's window, scale, browser's name and touch
  // screen, each where its own option was not given (Devices.h); empty:
  // none.
  std::string device;
  bool listDevices = false;  // --list-devices: name them and end
  // The options given on the command line, by name (without "--").
  std::set<std::string> given;
  bool verbose = false;
  // Every request of the engine goes through this proxy (http, https,
  // socks5 ...); empty: the environment's (http_proxy ...), or none.
  std::string proxy;
  bool logConsole = false;   // the page's console messages go in its report line
  bool logRequests = false;  // ...and its requests
  // Where a list's lines of a URL alone are saved, under names made from
  // their addresses; empty: the current folder.
  std::string outputDir;
  bool noSandbox = false;  // the web processes run without the engine's sandbox
  bool help = false;
  bool version = false;
  bool fromList = false;  // --list: `list` names the list ("-": standard input)
  std::string list;
  // --serve ADDRESS:PORT: pages saved on request over HTTP (Serve.h), by
  // --jobs workers kept warm.
  std::string serve;
  unsigned queue = 64;        // requests waiting for a worker, at most
  std::string tokenFile;      // the secret a request must send; empty: none
  bool allowPrivate = false;  // pages may reach loopback, private and link-local addresses
  int maxWidth = 1920;        // the widest --width a request may ask for
  unsigned maxSizeMb = 100;   // the largest image a request may be answered, in MB
  // A worker's engine sends every request of its pages through this proxy
  // (the service's guard; not for users: --help does not name it).
  std::string workerProxy;
  std::string url;   // one page: its address, as given...
  std::string file;  // ...and where it goes ("-": standard output)
};

// The largest values the options take.
// The widest the browser renders (TWebBrowser::MaxWidth): a page is never
// laid out wider than it can be drawn.
constexpr int kMaxWidth = 16384;
constexpr int kMaxHeight = 16384;
constexpr int kMaxScale = 3;
constexpr unsigned kMaxTimeoutSeconds = 86400;
constexpr unsigned kMaxDelayMs = 600000;
constexpr unsigned kMaxJobs = 32;
constexpr unsigned kMaxShards = 1000000;
constexpr unsigned kMaxRetries = 100;
constexpr unsigned kMaxWorkerPages = 1000000;
constexpr unsigned kMaxQueue = 100000;
constexpr unsigned kMaxSizeMb = 1 << 20;
constexpr int kMaxMargin = 1000;

// The hidden option that makes the process a worker of a list's parent.
constexpr const char* kWorkerOption = "--as-worker";

}  // namespace brisvane::capture
