#pragma once
// WebView2's completion and event handlers are COM objects with one method, Invoke. This makes
// one from a callable: handler<ICoreWebView2XHandler, IID_ICoreWebView2XHandler>(lambda).
#include <utility>

#include "host/win/com_object.hpp"
#include "host/win/com_ptr.hpp"

namespace nk::win {

template <class Interface, const IID& kIid, class Body, class... Args>
class Handler final : public ComObject<Handler<Interface, kIid, Body, Args...>, Interface, kIid> {
 public:
  explicit Handler(Body body) : body_(std::move(body)) {}
  HRESULT STDMETHODCALLTYPE Invoke(Args... args) override { return body_(args...); }

 private:
  Body body_;
};

template <class Method>
struct InvokeOf;
template <class Interface, class... Args>
struct InvokeOf<HRESULT (STDMETHODCALLTYPE Interface::*)(Args...)> {
  template <const IID& kIid, class Body>
  using Type = Handler<Interface, kIid, Body, Args...>;
};

template <class Interface, const IID& kIid, class Body>
ComPtr<Interface> handler(Body body) {
  using Made = typename InvokeOf<decltype(&Interface::Invoke)>::template Type<kIid, Body>;
  return ComPtr<Interface>::adopt(new Made(std::move(body)));
}

}  // namespace nk::win
