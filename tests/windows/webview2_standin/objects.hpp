#pragma once
// The runtime's side as the launcher sees it: environment, controller, web view, settings and
// the event arguments the scenarios raise. Each records what the launcher did to it.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "webview2_standin/com_object.hpp"

namespace nk::standin {

struct Environment;
struct Controller;
struct WebView;

// The handlers the launcher registered, by event.
struct Handlers {
  ICoreWebView2WebResourceRequestedEventHandler* resource = nullptr;
  ICoreWebView2WebMessageReceivedEventHandler* message = nullptr;
  ICoreWebView2NavigationStartingEventHandler* navigation = nullptr;
  ICoreWebView2NavigationStartingEventHandler* frame_navigation = nullptr;
  ICoreWebView2NewWindowRequestedEventHandler* new_window = nullptr;
  ICoreWebView2NavigationCompletedEventHandler* completed = nullptr;
  ICoreWebView2ProcessFailedEventHandler* process_failed = nullptr;
};

// What the scenario is told of the launcher's calls.
struct Observer {
  std::function<void(const std::wstring& url)> navigated;
  std::function<void(const std::wstring& json)> posted;
};

struct Settings : Object<ICoreWebView2Settings> {
  Settings();
};

struct WebView : Object<ICoreWebView2> {
  WebView();
  Settings settings;
  Handlers handlers;
  Observer observer;
};

struct Controller : Object<ICoreWebView2Controller> {
  Controller();
  WebView view;
  HWND parent = nullptr;
  bool closed = false;
};

struct Environment : Object<ICoreWebView2Environment> {
  Environment();
  Controller controller;
  // The scenario decides how controller creation ends (S_OK hands out `controller`).
  HRESULT controller_result = S_OK;
  std::function<void(std::function<void()>)> later;
};

// A response the launcher made with Environment::CreateWebResourceResponse.
struct Response : Object<ICoreWebView2WebResourceResponse> {
  Response();
  IStream* content = nullptr;
  int status = 0;
  std::wstring reason;
  std::wstring headers;
};

struct ResourceRequest : Object<ICoreWebView2WebResourceRequest> {
  explicit ResourceRequest(std::wstring uri);
  std::wstring uri;
};

struct ResourceRequestedArgs : Object<ICoreWebView2WebResourceRequestedEventArgs> {
  explicit ResourceRequestedArgs(std::wstring uri);
  ResourceRequest request;
  Response* response = nullptr;
};

struct MessageArgs : Object<ICoreWebView2WebMessageReceivedEventArgs> {
  MessageArgs(std::wstring source, std::wstring json);
  std::wstring source;
  std::wstring json;
};

struct NavigationArgs : Object<ICoreWebView2NavigationStartingEventArgs> {
  NavigationArgs(std::wstring uri, bool user_initiated);
  std::wstring uri;
  BOOL user_initiated;
  BOOL cancel = FALSE;
};

struct NewWindowArgs : Object<ICoreWebView2NewWindowRequestedEventArgs> {
  explicit NewWindowArgs(std::wstring uri);
  std::wstring uri;
  BOOL handled = FALSE;
};

struct CompletedArgs : Object<ICoreWebView2NavigationCompletedEventArgs> {
  CompletedArgs();
};

struct ProcessFailedArgs : Object<ICoreWebView2ProcessFailedEventArgs> {
  explicit ProcessFailedArgs(COREWEBVIEW2_PROCESS_FAILED_KIND kind);
  COREWEBVIEW2_PROCESS_FAILED_KIND kind;
};

// UTF-8 for reports.
std::string utf8(const std::wstring& text);
std::wstring wide(const std::string& text);

}  // namespace nk::standin
