#pragma once
// The stand-in's COM objects, written against WebView2.h's C interfaces (CINTERFACE): each
// object's vtable starts with every slot failing loudly (the report names the interface and
// slot, and the process ends with kUnusedSlotExit), then the slots the launcher is meant to
// use are filled in by name. A launcher that calls anything else fails its scenario at once.
#define CINTERFACE
#define COBJMACROS
#include <windows.h>

#include <WebView2.h>
#include <atomic>
#include <cstring>
#include <string>
#include <utility>

namespace nk::standin {

inline constexpr UINT kUnusedSlotExit = 97;

// Writes one line to the scenario's report (report.cpp).
void report(const std::string& line);

[[noreturn]] void unused_slot(const char* interface_name, int slot);

template <const char* const* kName, int kSlot>
HRESULT STDMETHODCALLTYPE unused(void*) {
  unused_slot(*kName, kSlot);
}

using Slot = HRESULT(STDMETHODCALLTYPE*)(void*);

template <class Vtbl, const char* const* kName, std::size_t... kSlots>
Vtbl loud_vtbl(std::index_sequence<kSlots...>) {
  static_assert(sizeof(Vtbl) == sizeof...(kSlots) * sizeof(Slot));
  const Slot slots[] = {&unused<kName, static_cast<int>(kSlots)>...};
  Vtbl table;
  std::memcpy(&table, slots, sizeof(table));
  return table;
}

// An object of interface `Interface`: the interface (its vtable pointer) first, then the
// reference count and whatever state the derived object adds. Objects are never freed: a
// stand-in lives as long as its one scenario.
template <class Interface>
struct Object {
  Interface face;
  const IID* iid;
  std::atomic<ULONG> references{1};

  Interface* com() { return &face; }
};

template <class Interface>
HRESULT STDMETHODCALLTYPE query(Interface* self, REFIID iid, void** out) {
  auto* object = reinterpret_cast<Object<Interface>*>(self);
  if (out == nullptr) return E_POINTER;
  if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, *object->iid)) {
    *out = self;
    ++object->references;
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}
template <class Interface>
ULONG STDMETHODCALLTYPE add_ref(Interface* self) {
  return ++reinterpret_cast<Object<Interface>*>(self)->references;
}
template <class Interface>
ULONG STDMETHODCALLTYPE release(Interface* self) {
  return --reinterpret_cast<Object<Interface>*>(self)->references;
}

// The vtable for `Interface`: loud everywhere, IUnknown filled in; the caller fills the rest.
template <class Interface, class Vtbl, const char* const* kName>
Vtbl base_vtbl() {
  Vtbl table = loud_vtbl<Vtbl, kName>(std::make_index_sequence<sizeof(Vtbl) / sizeof(Slot)>());
  table.QueryInterface = query<Interface>;
  table.AddRef = add_ref<Interface>;
  table.Release = release<Interface>;
  return table;
}

// A text handed out as WebView2 hands out texts (the caller frees it with CoTaskMemFree).
inline HRESULT copy_out(const std::wstring& text, LPWSTR* out) {
  *out = static_cast<LPWSTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(wchar_t)));
  if (*out == nullptr) return E_OUTOFMEMORY;
  std::memcpy(*out, text.c_str(), (text.size() + 1) * sizeof(wchar_t));
  return S_OK;
}

}  // namespace nk::standin
