// getView<T>: the view of one device type of a memory object, made on first request.
#pragma once

#include <memory>
#include <type_traits>

#include "memory/memory_object.h"
#include "memory/memory_view_base.h"

namespace varkon {

// T names its type as T::kDeviceType and is made from (Context*, weak object) or, when
// it needs no device, from the weak object alone. Empty when the object has expired,
// when the registered view of that type is not a T, or when allocation fails.
template <typename T>
std::shared_ptr<T> getView(Context* context, const std::weak_ptr<MemoryObject>& memory) {
  static_assert(std::is_base_of_v<MemoryViewBase, T>);
  if (std::shared_ptr<MemoryViewBase> found = MemoryViewBase::find(memory, T::kDeviceType)) {
    return std::dynamic_pointer_cast<T>(found);
  }
  if (memory.expired()) return nullptr;
  std::shared_ptr<T> view;
  if constexpr (std::is_constructible_v<T, Context*, std::weak_ptr<MemoryObject>>) {
    view = std::make_shared<T>(context, memory);
  } else {
    view = std::make_shared<T>(memory);
  }
  if (!MemoryViewBase::registerView(view, T::kDeviceType).ok()) return nullptr;
  return view;
}

}  // namespace varkon
