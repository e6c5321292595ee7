#pragma once
// IUnknown for the launcher's own COM objects (the handlers WebView2 calls back, the
// environment options): one interface besides IUnknown, an atomic count, deleted at zero.
// `Derived` is the final class (CRTP), so no destructor slot joins the interface's vtable.
#include <unknwn.h>

#include <atomic>

namespace nk::win {

template <class Derived, class Interface, const IID& kIid>
class ComObject : public Interface {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIid)) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --references_;
    if (left == 0) delete static_cast<Derived*>(this);
    return left;
  }

 private:
  std::atomic<ULONG> references_{1};
};

}  // namespace nk::win
