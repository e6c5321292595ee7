#pragma once
// What a window may load and what it hands to the system: the rules every window host applies
// to its web view (WebKitGTK's policy decisions, WebView2's navigation events), kept here once.
#include <string_view>

namespace nk::page {

// Whether `uri` lies on `origin` ("nk://app", "https://launcher.example"): the origin itself
// or a path, query or fragment on it. "https://launcher.example.evil/" and
// "https://launcher.example@evil/" are not on "https://launcher.example".
bool is_on_origin(std::string_view uri, std::string_view origin);

// True for the schemes the launcher hands to the system's default handler: "http:",
// "https:", "mailto:", "tel:" (any case), and never for an address holding control characters.
bool is_openable_address(std::string_view url);

enum class Navigation {
  kAllow,          // stays on the page's origin (or an empty document)
  kRefuse,         // anything else: nothing outside is ever loaded in any frame
  kRefuseAndOpen,  // refused, and the web address goes to the default browser
};

// A frame of the page asks to load `target`. Another origin would get the command bridge, so
// nothing outside the page's origin loads; a web address the user followed (a click, a gesture)
// opens in the browser, one a script or a frame asked for on its own does not.
Navigation decide_navigation(std::string_view target, std::string_view page_origin, bool user_followed);

}  // namespace nk::page
