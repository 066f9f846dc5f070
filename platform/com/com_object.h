// ComObject: the reference counting and QueryInterface of every stand-in object, with its
// live-object counter.
#pragma once

#include <atomic>
#include <string_view>

#include "platform/com/live_objects.h"
#include "platform/com/unknwn.h"

namespace varkon::platform {

namespace internal {
// The address of `object` as the interface of `riid`, searched along I and its parents.
template <typename I, typename Object>
void* FindInChain(Object* object, REFIID riid) {
  I* as = static_cast<I*>(object);
  if (I::kIid == riid) return as;
  if constexpr (requires { typename I::Base; }) {
    return FindInChain<typename I::Base>(as, riid);
  } else {
    return nullptr;
  }
}
}  // namespace internal

// Derived names its kind in `static constexpr std::string_view kKind`; Interfaces are the
// interfaces it answers QueryInterface for (each with its parents). A new object has one
// reference, which its creator hands out.
template <typename Derived, typename First, typename... Rest>
class ComObject : public First, public Rest... {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    void* found = internal::FindInChain<First>(this, riid);
    ((found = found != nullptr ? found : internal::FindInChain<Rest>(this, riid)), ...);
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *object = found;
    return S_OK;
  }

  ULONG STDMETHODCALLTYPE AddRef() override {
    return refs_.fetch_add(1, std::memory_order_relaxed) + 1;
  }

  // A release too many frees the object early: its live counter drops before the test expects
  // it to, and the next call through it is a use after free that the sanitizer builds report.
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG before = refs_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) delete static_cast<Derived*>(this);
    return before - 1;
  }

  ULONG references() const { return refs_.load(std::memory_order_relaxed); }
  // The object as IUnknown (the first interface's).
  IUnknown* unknown() { return static_cast<First*>(this); }

 protected:
  ComObject() { internal::CountCreated(Derived::kKind); }
  virtual ~ComObject() { internal::CountDestroyed(Derived::kKind); }
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

 private:
  std::atomic<ULONG> refs_{1};
};

}  // namespace varkon::platform
