// Microsoft::WRL::ComPtr: a counted reference to a COM interface.
#pragma once

#include <utility>

#include "platform/com/unknwn.h"

namespace Microsoft::WRL {

template <typename T>
class ComPtr {
 public:
  using InterfaceType = T;
  // Lets IID_PPV_ARGS(&ptr) name the interface of a ComPtr.
  static constexpr const IID& kIid = T::kIid;

  ComPtr() = default;
  ComPtr(std::nullptr_t) {}  // NOLINT: as the platform's
  ComPtr(T* p) : p_(p) {     // NOLINT: adds a reference, as the platform's
    if (p_ != nullptr) p_->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
  ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  ~ComPtr() { Reset(); }
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(p_, other.p_);
    return *this;
  }

  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  // Releases what is held and gives the slot to be written.
  T** ReleaseAndGetAddressOf() {
    Reset();
    return &p_;
  }
  T** GetAddressOf() { return &p_; }
  // Takes over a reference without adding one.
  void Attach(T* p) {
    Reset();
    p_ = p;
  }
  // Gives up the reference without releasing it.
  T* Detach() { return std::exchange(p_, nullptr); }
  ULONG Reset() {
    T* p = std::exchange(p_, nullptr);
    return p != nullptr ? p->Release() : 0;
  }
  template <typename U>
  HRESULT As(ComPtr<U>* other) const {
    return p_->QueryInterface(U::kIid, reinterpret_cast<void**>(other->ReleaseAndGetAddressOf()));
  }
  HRESULT CopyTo(T** out) const {
    if (p_ != nullptr) p_->AddRef();
    *out = p_;
    return S_OK;
  }

 private:
  T* p_ = nullptr;
};

}  // namespace Microsoft::WRL

template <typename T>
void** IID_PPV_ARGS_Helper(Microsoft::WRL::ComPtr<T>* pp) {
  return reinterpret_cast<void**>(pp->ReleaseAndGetAddressOf());
}
