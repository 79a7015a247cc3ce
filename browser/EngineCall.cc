#include "browser/EngineCall.h"

namespace brisvane {

const char kScriptWorld[] = "brisvane-reader";

const char kAtItsTop[] = R"js(
const frame = () => new Promise(done => requestAnimationFrame(done));
if (window.scrollX || window.scrollY) {
  window.scrollTo({ left: 0, top: 0, behavior: 'instant' });
  await frame();
  await frame();
}
)js";

void AddStartScript(WebKitWebView* view, const char* source, const char* world) {
  WebKitUserScript* script =
      world ? webkit_user_script_new_for_world(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world,
                                               nullptr, nullptr)
            : webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(webkit_web_view_get_user_content_manager(view), script);
  webkit_user_script_unref(script);
}

GVariant* ScriptArguments(std::initializer_list<std::pair<const char*, int>> numbers,
                          std::initializer_list<std::pair<const char*, std::string>> texts) {
  GVariantDict arguments;
  g_variant_dict_init(&arguments, nullptr);
  for (const auto& [name, value] : numbers) g_variant_dict_insert(&arguments, name, "i", value);
  for (const auto& [name, value] : texts) g_variant_dict_insert(&arguments, name, "s", value.c_str());
  return g_variant_dict_end(&arguments);
}

EngineCall::EngineCall() : cancellable_(g_cancellable_new()) {}

EngineCall::~EngineCall() {
  LetGoOfPrint();
  g_object_unref(cancellable_);
  if (value_) g_object_unref(value_);
  if (surface_) cairo_surface_destroy(surface_);
}

EngineCall::Pointer EngineCall::Take(gpointer data) {
  std::unique_ptr<Pointer> holder(static_cast<Pointer*>(data));
  return *holder;
}

void EngineCall::Answered(GError* error) {
  if (error) {
    error_ = error->message;
    g_error_free(error);
  }
  done_ = true;
  if (onAnswer_) onAnswer_();
}

EngineCall::Pointer EngineCall::Evaluate(WebKitWebView* view, const char* script) {
  auto call = std::make_shared<EngineCall>();
  webkit_web_view_evaluate_javascript(view, script, -1, kScriptWorld, nullptr, call->cancellable_,
                                      OnEvaluated, Hold(call));
  return call;
}

void EngineCall::OnEvaluated(GObject* source, GAsyncResult* result, gpointer data) {
  const Pointer call = Take(data);
  GError* error = nullptr;
  call->value_ = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error);
  call->Answered(error);
}

EngineCall::Pointer EngineCall::CallFunction(WebKitWebView* view, const char* body,
                                             GVariant* arguments) {
  auto call = std::make_shared<EngineCall>();
  webkit_web_view_call_async_javascript_function(view, body, -1, arguments, kScriptWorld, nullptr,
                                                 call->cancellable_, OnCalled, Hold(call));
  return call;
}

EngineCall::Pointer EngineCall::CallPageFunction(WebKitWebView* view, const char* body) {
  auto call = std::make_shared<EngineCall>();
  webkit_web_view_call_async_javascript_function(view, body, -1, nullptr, nullptr, nullptr,
                                                 call->cancellable_, OnCalled, Hold(call));
  return call;
}

void EngineCall::OnCalled(GObject* source, GAsyncResult* result, gpointer data) {
  const Pointer call = Take(data);
  GError* error = nullptr;
  call->value_ =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  call->Answered(error);
}

EngineCall::Pointer EngineCall::Snapshot(WebKitWebView* view, WebKitSnapshotRegion region, bool transparent) {
  auto call = std::make_shared<EngineCall>();
  webkit_web_view_get_snapshot(view, region,
                               transparent ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND
                                           : WEBKIT_SNAPSHOT_OPTIONS_NONE,
                               call->cancellable_, OnSnapshot, Hold(call));
  return call;
}

EngineCall::Pointer EngineCall::Print(WebKitPrintOperation* operation) {
  auto call = std::make_shared<EngineCall>();
  // The operation tells the call itself, which its waiter keeps until the
  // answer or Cancel, and which lets go of the operation either way.
  call->print_ = WEBKIT_PRINT_OPERATION(g_object_ref(operation));
  g_signal_connect(operation, "failed", G_CALLBACK(OnPrintFailed), call.get());
  g_signal_connect(operation, "finished", G_CALLBACK(OnPrintFinished), call.get());
  webkit_print_operation_print(operation);
  return call;
}

void EngineCall::OnPrintFailed(WebKitPrintOperation*, GError* error, gpointer self) {
  auto* call = static_cast<EngineCall*>(self);
  if (call->printError_.empty()) call->printError_ = error && error->message ? error->message : "printing failed";
}

void EngineCall::OnPrintFinished(WebKitPrintOperation*, gpointer self) {
  auto* call = static_cast<EngineCall*>(self);
  call->LetGoOfPrint();
  call->Answered(call->printError_.empty()
                     ? nullptr
                     : g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, call->printError_.c_str()));
}

void EngineCall::LetGoOfPrint() {
  if (!print_) return;
  g_signal_handlers_disconnect_by_data(print_, this);
  g_object_unref(print_);
  print_ = nullptr;
}

void EngineCall::OnSnapshot(GObject* source, GAsyncResult* result, gpointer data) {
  const Pointer call = Take(data);
  GError* error = nullptr;
  call->surface_ = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error);
  call->Answered(error);
}

int EngineCall::Element(int index, int otherwise) const {
  if (!value_ || !jsc_value_is_array(value_)) return otherwise;
  JSCValue* element = jsc_value_object_get_property_at_index(value_, static_cast<guint>(index));
  const int number = jsc_value_is_number(element) ? jsc_value_to_int32(element) : otherwise;
  g_object_unref(element);
  return number;
}

cairo_surface_t* EngineCall::TakeSurface() {
  cairo_surface_t* surface = surface_;
  surface_ = nullptr;
  return surface;
}

void EngineCall::Cancel() {
  onAnswer_ = nullptr;
  g_cancellable_cancel(cancellable_);
  LetGoOfPrint();
}

std::string StringProperty(JSCValue* object, const char* name) {
  JSCValue* value = jsc_value_object_get_property(object, name);
  std::string text;
  if (value && jsc_value_is_string(value)) {
    std::unique_ptr<char, decltype(&g_free)> chars(jsc_value_to_string(value), &g_free);
    text = chars.get();
  }
  if (value) g_object_unref(value);
  return text;
}

}  // namespace brisvane
