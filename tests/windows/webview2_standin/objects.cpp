/*
 * Builds the COM objects that answer the launcher's WebView2 calls. Each interface has a function
 * table that starts from base_vtbl and gets chosen slots replaced by captureless lambdas. A
 * constructor binds its object to that table and to the interface's IID, so a call through lpVtbl
 * lands in a lambda, which finds its object again with self_of. Actions and setters mostly write a
 * report line, registrations store a handler for the scenario to invoke later, and event arguments
 * carry values between the scenario and the handler. Environment::later must be set before a
 * controller is asked for, because the completion goes through it.
 */
#include "webview2_standin/objects.hpp"

#include "webview2_standin/threads.hpp"

namespace nk::standin {
namespace {

// base_vtbl takes the address of a name as a template argument, which a string literal cannot be,
// so the names have to be variables with static storage.
inline constexpr const char* kEnvironmentName = "ICoreWebView2Environment";
inline constexpr const char* kControllerName = "ICoreWebView2Controller";
inline constexpr const char* kWebViewName = "ICoreWebView2";
inline constexpr const char* kSettingsName = "ICoreWebView2Settings";
inline constexpr const char* kResponseName = "ICoreWebView2WebResourceResponse";
inline constexpr const char* kRequestName = "ICoreWebView2WebResourceRequest";
inline constexpr const char* kResourceArgsName = "ICoreWebView2WebResourceRequestedEventArgs";
inline constexpr const char* kMessageArgsName = "ICoreWebView2WebMessageReceivedEventArgs";
inline constexpr const char* kNavigationArgsName = "ICoreWebView2NavigationStartingEventArgs";
inline constexpr const char* kNewWindowArgsName = "ICoreWebView2NewWindowRequestedEventArgs";
inline constexpr const char* kCompletedArgsName = "ICoreWebView2NavigationCompletedEventArgs";
inline constexpr const char* kProcessFailedArgsName = "ICoreWebView2ProcessFailedEventArgs";

// Turns an interface pointer back into the object that owns it. The reinterpret_cast holds only
// while `face` sits at the very start of Object<Face>, and nothing checks at run time that T is
// the right owner, so each lambda must name the type its table is bound to.
template <class T, class Face>
T* self_of(Face* face) {
  return static_cast<T*>(reinterpret_cast<Object<Face>*>(face));
}

// Each event has one slot, so a later registration replaces the earlier one, and the token is 1
// for every registration. The reference taken here lets the handler outlive the caller's own
// pointer. A null handler leaves the slot empty, and the token may be null too.
template <class Handler>
void keep(Handler*& slot, Handler* handler, EventRegistrationToken* token) {
  slot = handler;
  if (handler != nullptr) handler->lpVtbl->AddRef(handler);
  if (token != nullptr) token->value = 1;
}

// The lambda runs once during static initialisation, which lets the finished table be const; most
// tables below are built the same way. Captureless lambdas convert to the plain function pointers
// the slots hold, so they can reach an object's state only through the `face` argument.
const ICoreWebView2EnvironmentVtbl kEnvironmentVtbl = [] {
  auto t = base_vtbl<ICoreWebView2Environment, ICoreWebView2EnvironmentVtbl, &kEnvironmentName>();
  t.CreateCoreWebView2Controller = [](ICoreWebView2Environment* face, HWND parent,
                                      ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* handler) -> HRESULT {
    auto* self = self_of<Environment>(face);
    report(std::string("create-controller parent=") + (IsWindow(parent) ? "window" : "none") +
           " thread=" + thread_name());
    // Stored before the completion runs, since the scenario's steps find the launcher's window
    // through this field.
    self->controller.parent = parent;
    // The caller may release its pointer once this call returns, so the handler needs a reference
    // to last until the deferred task.
    handler->lpVtbl->AddRef(handler);
    // The answer comes on a later turn instead of inside this call, and controller_result is read
    // only then. With E_ABORT the handler gets that code and a null controller; with S_OK it gets
    // the controller embedded in the environment.
    self->later([self, handler] {
      const HRESULT result = self->controller_result;
      handler->lpVtbl->Invoke(handler, result, SUCCEEDED(result) ? self->controller.com() : nullptr);
    });
    return S_OK;
  };
  t.CreateWebResourceResponse = [](ICoreWebView2Environment*, IStream* content, int status, LPCWSTR reason,
                                   LPCWSTR headers, ICoreWebView2WebResourceResponse** out) -> HRESULT {
    auto* response = new Response();
    response->content = content;
    // The body is read from the stream long after this call, so the response takes its own
    // reference. A null stream stands for a response without a body.
    if (content != nullptr) content->lpVtbl->AddRef(content);
    response->status = status;
    // A std::wstring cannot be built from a null pointer, so a missing reason or header block
    // becomes an empty string.
    response->reason = reason != nullptr ? reason : L"";
    response->headers = headers != nullptr ? headers : L"";
    *out = response->com();
    return S_OK;
  };
  return t;
}();

const ICoreWebView2ControllerVtbl kControllerVtbl = [] {
  auto t = base_vtbl<ICoreWebView2Controller, ICoreWebView2ControllerVtbl, &kControllerName>();
  t.put_IsVisible = [](ICoreWebView2Controller*, BOOL visible) -> HRESULT {
    report("visible " + std::to_string(visible));
    return S_OK;
  };
  t.put_Bounds = [](ICoreWebView2Controller*, RECT bounds) -> HRESULT {
    // Only the size is reported and the position is dropped: left 10, right 1310, top 0 and bottom
    // 900 give "bounds 1300x900".
    report("bounds " + std::to_string(bounds.right - bounds.left) + "x" + std::to_string(bounds.bottom - bounds.top) +
           " thread=" + thread_name());
    return S_OK;
  };
  t.MoveFocus = [](ICoreWebView2Controller*, COREWEBVIEW2_MOVE_FOCUS_REASON reason) -> HRESULT {
    report("focus " + std::to_string(static_cast<int>(reason)));
    return S_OK;
  };
  t.Close = [](ICoreWebView2Controller* face) -> HRESULT {
    auto* self = self_of<Controller>(face);
    // `closed` is read before it is set, so the first Close gives a plain line and each further
    // one ends in " again".
    report(std::string("controller-close thread=") + thread_name() + (self->closed ? " again" : ""));
    self->closed = true;
    return S_OK;
  };
  // The view is a member of the controller, so repeated calls give the same pointer. Each adds a
  // reference, as COM expects of an interface handed out through an out-parameter.
  t.get_CoreWebView2 = [](ICoreWebView2Controller* face, ICoreWebView2** out) -> HRESULT {
    auto* self = self_of<Controller>(face);
    *out = self->view.com();
    add_ref(*out);
    return S_OK;
  };
  return t;
}();

const ICoreWebView2Vtbl kWebViewVtbl = [] {
  auto t = base_vtbl<ICoreWebView2, ICoreWebView2Vtbl, &kWebViewName>();
  t.get_Settings = [](ICoreWebView2* face, ICoreWebView2Settings** out) -> HRESULT {
    *out = self_of<WebView>(face)->settings.com();
    add_ref(*out);
    return S_OK;
  };
  t.Navigate = [](ICoreWebView2* face, LPCWSTR uri) -> HRESULT {
    report("navigate " + utf8(uri) + " thread=" + thread_name());
    // Nothing is loaded. The observer runs inside this call, and the entry point uses it to start
    // the scenario. The test skips an empty std::function, which would throw when called.
    if (auto& navigated = self_of<WebView>(face)->observer.navigated) navigated(uri);
    return S_OK;
  };
  // The script is reported but not run, and the completion handler is not called.
  t.AddScriptToExecuteOnDocumentCreated =
      [](ICoreWebView2*, LPCWSTR script, ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler*) -> HRESULT {
    // Scripts written as raw strings tend to open with a newline and indentation. Stripping these
    // makes the report show the first line with text: "\n  let a;\n  let b;" becomes "script let
    // a;". Without a newline, find gives npos and substr takes the whole text.
    std::string text = utf8(script);
    while (!text.empty() && (text.front() == '\n' || text.front() == ' ')) text.erase(text.begin());
    report("script " + text.substr(0, text.find('\n')));
    return S_OK;
  };
  t.PostWebMessageAsJson = [](ICoreWebView2* face, LPCWSTR json) -> HRESULT {
    // The suffix sets posts made while an event is being delivered apart from those made on a
    // later turn.
    report("post " + utf8(json) + " thread=" + thread_name() + (in_event() ? " inside-event" : ""));
    if (auto& posted = self_of<WebView>(face)->observer.posted) posted(json);
    return S_OK;
  };
  // The add_ slots from here on only store the handler. Nothing is raised until a scenario step
  // invokes it.
  t.add_NavigationStarting = [](ICoreWebView2* face, ICoreWebView2NavigationStartingEventHandler* handler,
                                EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.navigation, handler, token);
    return S_OK;
  };
  t.add_FrameNavigationStarting = [](ICoreWebView2* face, ICoreWebView2NavigationStartingEventHandler* handler,
                                     EventRegistrationToken* token) -> HRESULT {
    // Frame navigations share the handler type of top-level ones but have a slot of their own, so
    // the scenario can raise either kind separately.
    keep(self_of<WebView>(face)->handlers.frame_navigation, handler, token);
    return S_OK;
  };
  t.add_NavigationCompleted = [](ICoreWebView2* face, ICoreWebView2NavigationCompletedEventHandler* handler,
                                 EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.completed, handler, token);
    return S_OK;
  };
  t.add_ProcessFailed = [](ICoreWebView2* face, ICoreWebView2ProcessFailedEventHandler* handler,
                           EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.process_failed, handler, token);
    return S_OK;
  };
  t.add_WebMessageReceived = [](ICoreWebView2* face, ICoreWebView2WebMessageReceivedEventHandler* handler,
                                EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.message, handler, token);
    return S_OK;
  };
  t.add_NewWindowRequested = [](ICoreWebView2* face, ICoreWebView2NewWindowRequestedEventHandler* handler,
                                EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.new_window, handler, token);
    return S_OK;
  };
  t.add_WebResourceRequested = [](ICoreWebView2* face, ICoreWebView2WebResourceRequestedEventHandler* handler,
                                  EventRegistrationToken* token) -> HRESULT {
    keep(self_of<WebView>(face)->handlers.resource, handler, token);
    return S_OK;
  };
  // The filter is reported but not applied: the scenario's requests go straight to the resource
  // handler, whatever URI or context was asked for here.
  t.AddWebResourceRequestedFilter = [](ICoreWebView2*, LPCWSTR uri,
                                       COREWEBVIEW2_WEB_RESOURCE_CONTEXT context) -> HRESULT {
    report("filter " + utf8(uri) + " context=" + std::to_string(static_cast<int>(context)));
    return S_OK;
  };
  return t;
}();

const ICoreWebView2SettingsVtbl kSettingsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2Settings, ICoreWebView2SettingsVtbl, &kSettingsName>();
  t.put_IsStatusBarEnabled = [](ICoreWebView2Settings*, BOOL on) -> HRESULT {
    report("setting status-bar " + std::to_string(on));
    return S_OK;
  };
  t.put_AreDevToolsEnabled = [](ICoreWebView2Settings*, BOOL on) -> HRESULT {
    report("setting dev-tools " + std::to_string(on));
    return S_OK;
  };
  return t;
}();

// No slot is replaced, because the scenario reads a response's fields directly from the struct and
// not through the interface.
const ICoreWebView2WebResourceResponseVtbl kResponseVtbl =
    base_vtbl<ICoreWebView2WebResourceResponse, ICoreWebView2WebResourceResponseVtbl, &kResponseName>();

const ICoreWebView2WebResourceRequestVtbl kRequestVtbl = [] {
  auto t = base_vtbl<ICoreWebView2WebResourceRequest, ICoreWebView2WebResourceRequestVtbl, &kRequestName>();
  t.get_Uri = [](ICoreWebView2WebResourceRequest* face, LPWSTR* out) -> HRESULT {
    return copy_out(self_of<ResourceRequest>(face)->uri, out);
  };
  return t;
}();

const ICoreWebView2WebResourceRequestedEventArgsVtbl kResourceArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2WebResourceRequestedEventArgs, ICoreWebView2WebResourceRequestedEventArgsVtbl,
                     &kResourceArgsName>();
  // The request is embedded in the arguments, so it is the same object on every call.
  t.get_Request = [](ICoreWebView2WebResourceRequestedEventArgs* face, ICoreWebView2WebResourceRequest** out) -> HRESULT {
    *out = self_of<ResourceRequestedArgs>(face)->request.com();
    add_ref(*out);
    return S_OK;
  };
  t.put_Response = [](ICoreWebView2WebResourceRequestedEventArgs* face,
                      ICoreWebView2WebResourceResponse* response) -> HRESULT {
    // The cast back to Response is valid only for objects made by CreateWebResourceResponse above;
    // another implementation of the interface would be misread here.
    self_of<ResourceRequestedArgs>(face)->response = self_of<Response>(response);
    return S_OK;
  };
  return t;
}();

const ICoreWebView2WebMessageReceivedEventArgsVtbl kMessageArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2WebMessageReceivedEventArgs, ICoreWebView2WebMessageReceivedEventArgsVtbl,
                     &kMessageArgsName>();
  // The source is whatever the scenario put into the constructor, which is how a message can
  // appear to come from any page.
  t.get_Source = [](ICoreWebView2WebMessageReceivedEventArgs* face, LPWSTR* out) -> HRESULT {
    return copy_out(self_of<MessageArgs>(face)->source, out);
  };
  t.get_WebMessageAsJson = [](ICoreWebView2WebMessageReceivedEventArgs* face, LPWSTR* out) -> HRESULT {
    return copy_out(self_of<MessageArgs>(face)->json, out);
  };
  return t;
}();

const ICoreWebView2NavigationStartingEventArgsVtbl kNavigationArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2NavigationStartingEventArgs, ICoreWebView2NavigationStartingEventArgsVtbl,
                     &kNavigationArgsName>();
  t.get_Uri = [](ICoreWebView2NavigationStartingEventArgs* face, LPWSTR* out) -> HRESULT {
    return copy_out(self_of<NavigationArgs>(face)->uri, out);
  };
  t.get_IsUserInitiated = [](ICoreWebView2NavigationStartingEventArgs* face, BOOL* out) -> HRESULT {
    *out = self_of<NavigationArgs>(face)->user_initiated;
    return S_OK;
  };
  // No real navigation is under way to be stopped. The value is kept so that the scenario can
  // report it once the handler has returned.
  t.put_Cancel = [](ICoreWebView2NavigationStartingEventArgs* face, BOOL cancel) -> HRESULT {
    self_of<NavigationArgs>(face)->cancel = cancel;
    return S_OK;
  };
  return t;
}();

const ICoreWebView2NewWindowRequestedEventArgsVtbl kNewWindowArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2NewWindowRequestedEventArgs, ICoreWebView2NewWindowRequestedEventArgsVtbl,
                     &kNewWindowArgsName>();
  // As with put_Cancel, the answer is only kept for the scenario's report.
  t.put_Handled = [](ICoreWebView2NewWindowRequestedEventArgs* face, BOOL handled) -> HRESULT {
    self_of<NewWindowArgs>(face)->handled = handled;
    return S_OK;
  };
  return t;
}();

const ICoreWebView2NavigationCompletedEventArgsVtbl kCompletedArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2NavigationCompletedEventArgs, ICoreWebView2NavigationCompletedEventArgsVtbl,
                     &kCompletedArgsName>();
  // Success is fixed, so a completed event can only play a load that worked.
  t.get_IsSuccess = [](ICoreWebView2NavigationCompletedEventArgs*, BOOL* out) -> HRESULT {
    *out = TRUE;
    return S_OK;
  };
  return t;
}();

const ICoreWebView2ProcessFailedEventArgsVtbl kProcessFailedArgsVtbl = [] {
  auto t = base_vtbl<ICoreWebView2ProcessFailedEventArgs, ICoreWebView2ProcessFailedEventArgsVtbl,
                     &kProcessFailedArgsName>();
  t.get_ProcessFailedKind = [](ICoreWebView2ProcessFailedEventArgs* face, COREWEBVIEW2_PROCESS_FAILED_KIND* out) -> HRESULT {
    *out = self_of<ProcessFailedArgs>(face)->kind;
    return S_OK;
  };
  return t;
}();

// Only addresses are kept, so table and IID must have static storage. The const_cast is needed
// because the C interface declares lpVtbl as a pointer to a non-const table; nothing here writes
// through it.
template <class Face, class Vtbl>
void bind(Object<Face>& object, const Vtbl& table, const IID& iid) {
  object.face.lpVtbl = const_cast<Vtbl*>(&table);
  object.iid = &iid;
}

}  // namespace

Settings::Settings() { bind(*this, kSettingsVtbl, IID_ICoreWebView2Settings); }
WebView::WebView() { bind(*this, kWebViewVtbl, IID_ICoreWebView2); }
Controller::Controller() { bind(*this, kControllerVtbl, IID_ICoreWebView2Controller); }
// Members are constructed before the body runs, so one Environment also brings up its Controller,
// WebView and Settings, each already bound to its own table.
Environment::Environment() { bind(*this, kEnvironmentVtbl, IID_ICoreWebView2Environment); }
Response::Response() { bind(*this, kResponseVtbl, IID_ICoreWebView2WebResourceResponse); }
ResourceRequest::ResourceRequest(std::wstring u) : uri(std::move(u)) {
  bind(*this, kRequestVtbl, IID_ICoreWebView2WebResourceRequest);
}
// The arguments keep no URI of their own; it lives in the embedded request, where get_Uri finds
// it.
ResourceRequestedArgs::ResourceRequestedArgs(std::wstring uri) : request(std::move(uri)) {
  bind(*this, kResourceArgsVtbl, IID_ICoreWebView2WebResourceRequestedEventArgs);
}
MessageArgs::MessageArgs(std::wstring s, std::wstring j) : source(std::move(s)), json(std::move(j)) {
  bind(*this, kMessageArgsVtbl, IID_ICoreWebView2WebMessageReceivedEventArgs);
}
NavigationArgs::NavigationArgs(std::wstring u, bool user) : uri(std::move(u)), user_initiated(user ? TRUE : FALSE) {
  bind(*this, kNavigationArgsVtbl, IID_ICoreWebView2NavigationStartingEventArgs);
}
NewWindowArgs::NewWindowArgs(std::wstring u) : uri(std::move(u)) {
  bind(*this, kNewWindowArgsVtbl, IID_ICoreWebView2NewWindowRequestedEventArgs);
}
CompletedArgs::CompletedArgs() { bind(*this, kCompletedArgsVtbl, IID_ICoreWebView2NavigationCompletedEventArgs); }
ProcessFailedArgs::ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND k) : kind(k) {
  bind(*this, kProcessFailedArgsVtbl, IID_ICoreWebView2ProcessFailedEventArgs);
}

// The first call, with no buffer, asks for the size, and the second fills the string. As the
// length is passed explicitly, no terminator is counted: L"é" has length 1 and gives size 2. Empty
// text returns early because the Windows call treats a length of 0 as an error.
std::string utf8(const std::wstring& text) {
  if (text.empty()) return {};
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

// The reverse of utf8(), with the same two passes: the two bytes of "é" give size 1, while a
// four-byte character gives 2, a surrogate pair.
std::wstring wide(const std::string& text) {
  if (text.empty()) return {};
  const int size = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace nk::standin
