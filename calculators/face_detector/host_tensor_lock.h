// HostTensorLock: a read lock on a tensor's CPU view that is released on every way out of
// the scope that took it.
#pragma once

#include <memory>

#include "framework/interface.h"
#include "memory/get_view.h"
#include "memory/memory.h"
#include "memory/memory_view_cpu.h"

namespace varkon {

class HostTensorLock {
 public:
  // A failed lock throws VarkonFatalException, as the value access of StatusOr does.
  // Without a CPU view nothing is locked and ok() is false. The CPU view's own memory is
  // one block, read as packed floats; callers check its size.
  HostTensorLock(Interface* interface, const std::shared_ptr<MemoryObject>& object)
      : view_(getView<MemoryViewCPU>(interface->GetContext(), object)) {
    if (view_) memory_ = view_->LockND(false).value();
  }
  ~HostTensorLock() {
    if (view_) view_->Unlock(memory_);
  }
  HostTensorLock(const HostTensorLock&) = delete;
  HostTensorLock& operator=(const HostTensorLock&) = delete;

  bool ok() const { return view_ != nullptr; }
  const float* floats() const { return static_cast<const float*>(memory_.data); }
  uint64_t size() const { return memory_.size; }

 private:
  std::shared_ptr<MemoryViewCPU> view_;
  Memory memory_;
};

}  // namespace varkon
