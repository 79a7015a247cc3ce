#include "browser/ConsentDialogs.h"

#include <glib.h>

#include <algorithm>
#include <memory>

#include "browser/EngineCall.h"
#include "browser/EngineContext.h"
#include "browser/EventLoop.h"

namespace brisvane {

namespace {

// The script world the consent rules run in, in every frame: neither the
// page's scripts nor ours of kScriptWorld see its objects.
constexpr char kConsentWorld[] = "brisvane-consent";
// The messages of that world to this side.
constexpr char kHandler[] = "brisvaneConsent";

// autoconsent's content script and rules, built from the npm package its
// lock names (cmake/ConsentRules.cmake), beside the program's data.
constexpr char kScriptFile[] = BRISVANE_DATADIR "/brisvane/consent/autoconsent.js";
constexpr char kRulesFile[] = BRISVANE_DATADIR "/brisvane/consent/rules.json";

// How long the rules may take, once they are given, to find a dialog and
// refuse it (a platform's own steps wait up to a few seconds each).
constexpr std::int64_t kDismissUs = 8 * 1000 * 1000;

// The rules' settings: refuse (never accept), no hiding before the page
// has settled, one look for a platform (the page has settled: its dialog
// is there, or comes by a timer already waited for). A dialog of no known
// platform whose only button acknowledges (a notice, "Got it") is closed
// with it ("tier1"); an accept button is never clicked.
constexpr char kConfig[] =
    R"({"enabled":true,"autoAction":"optOut","disabledCmps":[],"enablePrehide":false,)"
    R"("enableCosmeticRules":true,"enableGeneratedRules":true,"detectRetries":0,"isMainWorld":false,)"
    R"("prehideTimeout":2000,"enableHeuristicDetection":true,"enablePopupMutationObserver":false,)"
    R"("visualTest":false,"performanceLoggingEnabled":false,"heuristicPopupSearchTimeout":1000,)"
    R"("heuristicMode":"off","logs":{"lifecycle":false,"rulesteps":false,"detectionsteps":false,)"
    R"("evals":false,"errors":false,"messages":false,"waits":false}})";

// Before the content script: its messages go to this side, flattened to
// what it reads, and the answers come back through the promise each
// message is answered with.
constexpr char kBridge[] = R"js(
(() => {
  const handler = window.webkit.messageHandlers.brisvaneConsent;
  window.autoconsentSendMessage = (message) => {
    if (!message || typeof message !== 'object') return Promise.resolve();
    const state = message.state || {};
    const answer = handler.postMessage({
      top: window === window.top,
      type: String(message.type || ''),
      cmp: String(message.cmp || ''),
      result: !!message.result,
      cosmetic: !!message.isCosmetic,
      id: String(message.id || ''),
      code: String(message.code || ''),
      instance: String(message.instanceId || ''),
      lifecycle: String(state.lifecycle || ''),
    });
    if (message.type === 'init')
      answer.then((rules) => window.autoconsentReceiveMessage(JSON.parse(rules)));
    else if (message.type === 'eval')
      answer.then((result) => window.autoconsentReceiveMessage({ type: 'evalResp', id: message.id, result: result === 'true' }));
    return Promise.resolve();
  };
})();
)js";

// Where a dialog was dealt with, the scroll lock it put on the page goes:
// its overflow: hidden on the root or the body, and a body fixed in place.
constexpr char kUnlockScroll[] = R"js(
let undone = false;
for (const element of [document.documentElement, document.body]) {
  if (!element) continue;
  const style = getComputedStyle(element);
  if (style.overflowY === 'hidden' || style.overflow === 'hidden') {
    element.style.setProperty('overflow', 'visible', 'important');
    undone = true;
  }
  if (element === document.body && style.position === 'fixed') {
    element.style.setProperty('position', 'static', 'important');
    undone = true;
  }
}
return undone;
)js";

std::string ReadInstalled(const char* relative) {
  const std::string file = InstalledFile(relative);
  gchar* text = nullptr;
  gsize length = 0;
  if (file.empty() || !g_file_get_contents(file.c_str(), &text, &length, nullptr))
    throw BrowserError(std::string("The consent rules are not installed (") + relative +
                       " beside the program)");
  std::string read(text, length);
  g_free(text);
  return read;
}

// The rules, read once for the process: the answer to every frame's init.
const std::string& InitAnswer() {
  static const std::string answer =
      std::string(R"({"type":"initResp","config":)") + kConfig + ",\"rules\":" + ReadInstalled(kRulesFile) + "}";
  return answer;
}

const std::string& ContentScript() {
  static const std::string script = std::string(kBridge) + ReadInstalled(kScriptFile);
  return script;
}

bool Flag(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  const bool flag = value && jsc_value_to_boolean(value);
  if (value) g_object_unref(value);
  return flag;
}

void Answer(WebKitScriptMessageReply* reply, JSCContext* context, const std::string& text) {
  JSCValue* value = jsc_value_new_string(context, text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

bool Final(const std::string& lifecycle) {
  return lifecycle == "nothingDetected" || lifecycle == "done" || lifecycle == "optOutSucceeded" ||
         lifecycle == "optOutFailed";
}

}  // namespace

// A frame waiting for the rules, with the context its answer is made in.
struct ConsentDialogs::Waiting {
  WebKitScriptMessageReply* reply;
  JSCContext* context;
};

ConsentDialogs::ConsentDialogs(WebKitWebView* view, bool enabled, AwaitCall await)
    : view_(view), enabled_(enabled), await_(std::move(await)) {
  if (!enabled_) return;
  content_ = webkit_web_view_get_user_content_manager(view_);
  WebKitUserScript* script = webkit_user_script_new_for_world(
      ContentScript().c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
      kConsentWorld, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  InitAnswer();  // read now: a missing file is told before any page
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, kHandler, kConsentWorld);
  handler_ = g_signal_connect(content_, (std::string("script-message-with-reply-received::") + kHandler).c_str(),
                              G_CALLBACK(OnMessage), this);
}

ConsentDialogs::~ConsentDialogs() {
  if (!enabled_) return;
  Forget();
  g_signal_handler_disconnect(content_, handler_);
  webkit_user_content_manager_unregister_script_message_handler_in_world(content_, kHandler, kConsentWorld);
}

void ConsentDialogs::Forget() {
  // Frames of the old page that waited get an answer that starts nothing.
  for (Waiting& waiting : waiting_) {
    Answer(waiting.reply, waiting.context, R"({"type":"none"})");
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
  }
  waiting_.clear();
  for (const auto& call : evals_) call->Cancel();
  evals_.clear();
  started_ = false;
  lifecycle_.clear();
  outcome_ = ConsentOutcome();
  found_.clear();
  refused_ = cosmetic_ = failed_ = false;
}

gboolean ConsentDialogs::OnMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  return static_cast<ConsentDialogs*>(self)->Message(value, reply);
}

gboolean ConsentDialogs::Message(JSCValue* value, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(value);
  const std::string type = StringProperty(value, "type");
  const bool top = Flag(value, "top");
  if (type == "init") {
    if (started_) {
      Answer(reply, context, InitAnswer());
    } else {
      // Held until the page has settled: the rules then look at it once.
      waiting_.push_back({webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(context))});
    }
    return TRUE;
  }
  if (type == "eval") {
    // The platforms' own objects live in the page's world; of a frame's,
    // only the top frame's can be reached.
    if (!top) {
      Answer(reply, context, "false");
      return TRUE;
    }
    const std::string body = "return !!(" + StringProperty(value, "code") + ");";
    auto call = EngineCall::CallPageFunction(view_, body.c_str());
    webkit_script_message_reply_ref(reply);
    g_object_ref(context);
    call->OnAnswer([this, reply, context, weak = std::weak_ptr<EngineCall>(call)] {
      const auto answered = weak.lock();
      const bool result = answered && answered->Error().empty() && answered->Value() &&
                          jsc_value_to_boolean(answered->Value());
      Answer(reply, context, result ? "true" : "false");
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
      evals_.erase(std::remove(evals_.begin(), evals_.end(), answered), evals_.end());
    });
    evals_.push_back(call);
    return TRUE;
  }
  Answer(reply, context, "");
  const std::string cmp = StringProperty(value, "cmp");
  if (type == "report") {
    lifecycle_[StringProperty(value, "instance")] = StringProperty(value, "lifecycle");
  } else if (type == "popupFound") {
    if (found_.empty() || top) found_ = cmp;
  } else if (type == "optOutResult") {
    (Flag(value, "result") ? refused_ : failed_) = true;
    if (found_.empty()) found_ = cmp;
  } else if (type == "autoconsentDone") {
    if (Flag(value, "cosmetic")) cosmetic_ = true;
    found_ = cmp;
  }
  return TRUE;
}

bool ConsentDialogs::Dismiss(std::int64_t deadline) {
  started_ = true;
  // No frame ran the rules' script (the page is no HTML document): there
  // is no dialog to look for.
  if (waiting_.empty() && lifecycle_.empty()) return false;
  for (Waiting& waiting : waiting_) {
    Answer(waiting.reply, waiting.context, InitAnswer());
    webkit_script_message_reply_unref(waiting.reply);
    g_object_unref(waiting.context);
  }
  waiting_.clear();
  // Until every frame's rules have ended: nothing found, or the dialog
  // dealt with (a platform found without a dialog shown ends at the limit).
  const std::int64_t until = std::min(deadline, g_get_monotonic_time() + kDismissUs);
  const auto ended = [&] {
    if (lifecycle_.empty()) return false;
    for (const auto& [instance, lifecycle] : lifecycle_)
      if (!Final(lifecycle)) return false;
    return evals_.empty();
  };
  // The frames' first reports come as they take the rules in.
  const std::int64_t left = std::max<std::int64_t>(0, until - g_get_monotonic_time());
  RunEventsUntil(ended, static_cast<unsigned>(left / 1000));

  if (found_.empty() && !refused_ && !cosmetic_) return false;
  outcome_.platform = found_;
  outcome_.action = cosmetic_ ? "hidden" : refused_ ? "refused" : "failed";
  if (outcome_.action == "failed") return false;
  auto unlock = EngineCall::CallFunction(view_, kUnlockScroll, nullptr);
  await_(*unlock, "undoing a consent dialog's scroll lock");
  return true;
}

}  // namespace brisvane
