#pragma once

// What the browser layer shares with its callers and among its own parts:
// the kinds of failure, the errors it raises, how a load ended, and the
// settings of a view and of the engine. Nothing of WebKit is in here.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace brisvane {

constexpr int READYSTATE_COMPLETE = 4;

// What became of a page, or of a wait on its engine, when it went wrong.
enum class PageFault {
  None,
  LoadFailed,   // the engine could not load the address: unknown host, too many
                // redirects, an untrusted certificate, a download
  Unreachable,  // the server's connection was refused, reset or timed out, or
                // its network unreachable: it may answer another time
  NoAnswer,     // the page or its engine did not answer within the wait limit
  TooSlow,      // the page was still arriving at the wait limit, too little of it to measure
  MovedOn,      // the page kept loading other addresses until the wait limit
  Crashed,      // the page's web process ended
  Hung,         // the page stopped responding and its web process was ended
  OutOfMemory,  // the page's web process went over its memory limit and was ended
  NoBody,       // not an HTML page: there is no body to measure
  BadAddress,   // the address is not valid text
  Other,        // anything else the engine reported
};

// What the browser raises: an engine error, a failed page read, a wait that
// cannot end because the engine's web process died. what() is the engine's
// or our own text, in English; Fault() says which kind it is.
class BrowserError : public std::runtime_error {
 public:
  explicit BrowserError(const std::string& what, PageFault fault = PageFault::Other)
      : std::runtime_error(what), fault_(fault) {}
  PageFault Fault() const { return fault_; }

 private:
  PageFault fault_;
};

// How the last Navigate ended, once ReadyState is complete: a page is shown
// (fault None: also an error page a server sent, such as a 404), or why not.
struct LoadResult {
  PageFault fault = PageFault::None;
  std::string detail;  // the engine's own words, or ours where it has none
  // Of a page shown: the status of its main response (0 where there is
  // none, as for a file or data address)...
  int httpStatus = 0;
  // ...the certificate's problems when an untrusted one was accepted
  // (PageSettings::ignoreTlsErrors), empty otherwise...
  std::string untrustedCertificate;
  // ...and why a login the page asked for was not answered with the one
  // given (PageSettings::login), empty when none was refused.
  std::string loginRefused;
};

// What a page said on its console and what it fetched (PageSettings::
// logConsole, logRequests).
struct ConsoleMessage {
  std::string level;  // log, info, warn, error, debug
  std::string text;
};
struct RequestRecord {
  std::string url;
  std::string method;
  int status = 0;         // of the response; 0 when there was none
  long long bytes = -1;   // of its body as received; -1 when not known
  long long ms = 0;       // from its start to its end (or to now, when under way)
  std::string failure;    // why it failed; empty when it did not
  bool ended = false;     // false: still under way
};
struct PageActivity {
  std::vector<ConsoleMessage> console;
  std::vector<RequestRecord> requests;
  std::size_t consoleDropped = 0;   // messages beyond those kept
  std::size_t requestsDropped = 0;  // requests beyond those kept
};

// A user name and password for a page's HTTP login.
struct Login {
  std::string user;
  std::string password;
};

// How a browser loads its pages beyond the engine's defaults. Set before
// Navigate; in force from the next Navigate on.
struct PageSettings {
  std::string userAgent;  // empty: the engine's own
  // Header lines added to the request for the address itself (not to the
  // requests of what the page loads).
  std::vector<std::pair<std::string, std::string>> headers;
  // Cookies (name, value) given to the host of each address loaded, before
  // it loads.
  std::vector<std::pair<std::string, std::string>> cookies;
  // The answer to HTTP logins of the address's own host and port, over the
  // address's scheme only; never kept by the engine. Over plain http only
  // a login that sends no password (Digest) is answered, unless the host is
  // this machine.
  std::optional<Login> login;
  bool javascript = true;        // false: the page's own scripts do not run
  bool ignoreTlsErrors = false;  // an untrusted certificate is accepted and told
  // Filter lists (files in EasyList's syntax) whose rules the engine runs
  // on every load: what they block is never requested, what they hide is
  // not shown. None: the page as served.
  std::vector<std::string> filterLists;
  // Consent dialogs (cookie banners) refused or closed as a person would,
  // never accepted; hidden where they cannot be, and the page's scroll
  // lock undone.
  bool consentDialogs = false;
  bool logConsole = false;       // the page's console messages are kept (TakeActivity)
  bool logRequests = false;      // ...and its requests
  // The view paints no background of its own: where the page paints none,
  // a drawing is transparent (and a page's canvas colour says so).
  bool transparent = false;
  // Pages are told of a touch screen, as a phone's browser tells them:
  // touch event handlers on the window and navigator.maxTouchPoints. No
  // touch event ever comes, and CSS's pointer and hover media features
  // stay the display's (the engine asks the display's devices).
  bool touch = false;

  // Cookies, a login or accepted certificates keep a browser's pages apart
  // from every other browser's: such a browser has a session of its own.
  bool OwnSession() const { return !cookies.empty() || login || ignoreTlsErrors; }
};

// How a view had one of its filter lists (PageSettings::filterLists).
struct FilterLoad {
  std::string file;
  bool compiled = false;  // compiled now; else the cache's compilation was loaded
  double ms = 0;          // what it took
  std::size_t rules = 0;  // the engine's rules, when compiled now
};

// What became of a page's consent dialog (PageSettings::consentDialogs).
struct ConsentOutcome {
  std::string platform;  // the consent platform whose dialog was found; empty: none was
  // "refused" (its refuse, reject or close button, as a person would),
  // "hidden" (no way to refuse it: it is kept from view), "failed" (found,
  // but it may still show), "none" (no dialog was found).
  std::string action = "none";
};

// The filter lists that --block-ads stands for, EasyList and EasyPrivacy,
// as Debian's uBlock Origin packages install them; empty with `error` set
// to what to install when they are not there.
std::vector<std::string> AdBlockLists(std::string& error);
// The paper a page is printed on: a size of its own, in points, without
// margins (a page laid out as wide as its window and as long as the
// document), or a named one (GTK's names: "iso_a4", "na_letter") with its
// default margins.
struct PrintPaper {
  std::string name;  // empty: the size below
  double widthPt = 0;
  double heightPt = 0;
};

// How many points of a printed page the engine gives a CSS pixel: it lays
// a page out 1.25 times as wide as the paper in pixels (WebKit's least
// shrinking for print), so a window W pixels wide fills a paper 0.8 W
// points wide.
constexpr double kPrintPointsPerPixel = 0.8;

// Settings of every browser of the process, which belong to the display
// and the engine rather than to one view: set once, before the first
// browser is made.
struct EngineSettings {
  int scale = 1;      // device pixels per CSS pixel the views render at
  bool dark = false;  // pages see prefers-color-scheme: dark
  // This process loads no GL of its own: the views are never composited,
  // so it has no use for it. It starts some 60 ms sooner and takes some
  // 30 MB less, but each step that waits for the page's next frame (the
  // settle, a resize) waits about a frame longer: right for one page,
  // not for many.
  bool withoutGl = false;
  // The views will have filter lists (PageSettings::filterLists): their
  // context is the one made first (withoutGl), the shared one only if
  // used.
  bool filtering = false;
  // No window of this process is ever shown: GTK reads a small theme of
  // ours in place of its default one, whose style sheet takes some 20 ms
  // to read before the first web process can start. Ours holds the one
  // colour the engine takes from a theme (the accent of a page's form
  // controls) as the default theme has it. A theme named in GTK_THEME is
  // kept.
  bool noWindowShown = false;
  // A folder of the caller's (removed by it) where the views with filter
  // lists keep their sessions while the process runs: the engine tells
  // what a page's filters blocked only outside an ephemeral session. Its
  // pages keep nothing beyond it. Empty: such views are ephemeral too,
  // and cannot tell what their filters blocked.
  std::string filteringFolder;
  // Every request of the pages goes through this proxy
  // (SCHEME://[USER:PASSWORD@]HOST:PORT); empty: the system's, which
  // GLib takes from the desktop's settings or the environment (http_proxy,
  // https_proxy, all_proxy, no_proxy).
  std::string proxy;
  // The web processes run in the engine's sandbox (bubblewrap). Off only
  // where the caller was asked to: a page's process then sees all the user
  // may see.
  bool sandbox = true;
};
// False with `error` set when the display cannot take them.
bool SetEngineSettings(const EngineSettings& settings, std::string& error);

// Once the views with filter lists are gone: what their sessions kept is
// cleared, and their folders (in EngineSettings::filteringFolder) removed,
// waiting for the engine at most `limitMs`.
void EndFilteringSessions(unsigned limitMs);

}  // namespace brisvane
