#pragma once
// An owner for one reference to a COM object: released exactly once.
#include <unknwn.h>

#include <utility>

namespace nk::win {

template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  // Takes a new reference of its own to `object`.
  static ComPtr retain(T* object) {
    if (object != nullptr) object->AddRef();
    return adopt(object);
  }
  // Takes over the reference the caller holds.
  static ComPtr adopt(T* object) {
    ComPtr owner;
    owner.object_ = object;
    return owner;
  }
  ComPtr(const ComPtr& other) : object_(other.object_) {
    if (object_ != nullptr) object_->AddRef();
  }
  ComPtr(ComPtr&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(object_, other.object_);
    return *this;
  }
  ~ComPtr() { reset(); }

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // For an out parameter: what was held is released first.
  T** put() {
    reset();
    return &object_;
  }
  void reset() {
    if (object_ != nullptr) std::exchange(object_, nullptr)->Release();
  }

  // The same object's interface `U`, or nothing.
  template <class U>
  ComPtr<U> query(REFIID iid) const {
    ComPtr<U> other;
    if (object_ != nullptr) object_->QueryInterface(iid, reinterpret_cast<void**>(other.put()));
    return other;
  }

 private:
  T* object_ = nullptr;
};

}  // namespace nk::win
