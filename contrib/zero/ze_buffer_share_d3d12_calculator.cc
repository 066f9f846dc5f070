// ZeBufferShareD3D12Calculator: shares the memory of a frame that the host hands over as a
// Direct3D 12 resource into the frame's Level Zero view, reusing earlier imports through a
// handle cache kept per heap, so that a host binding the same heap again reuses its import. A frame that already lives in Level Zero when it first arrives is refused.
//
// Ports: input "reset_cache" (bool, default true: the cache is emptied before each share)
// and the pass-through memory port "frame". Example node:
//   {"tag": "s_share", "type": "varkon::ZeBufferShareD3D12Calculator"}
//
// Emptying the cache never frees an import that the Level Zero view of a frame still
// holds (a host may alternate frame objects through the port, and a frame seen again keeps
// its share): such imports are freed once no view holds them any more.
#include <algorithm>
#include <memory>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "device/context.h"
#include "device/ze_result.h"
#include "framework/make_status.h"
#include "framework/statusor.h"
#include "level_zero/ze_api.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/interop/memory_sharer.h"
#include "memory/interop/shared_handle_cache.h"
#include "memory/memory_view_d3d12.h"
#include "memory/memory_view_l0.h"

namespace varkon {

class ZeBufferShareD3D12Calculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {"reset_cache": true, "frame": {}},
    "outputs": {"frame": {}},
    "async_ports": []
  })";

  ~ZeBufferShareD3D12Calculator() override { ReleaseAll(); }

  Status Open(Interface* interface) override {
    context_ = interface->GetContext();
    if (context_ == nullptr) return MakeStatus<StatusCode::kNullPointer>("No context for the node");
    device_ = context_->GetDeviceHandle(DeviceType::kL0).value();
    frame_ = interface->Get("frame");
    reset_cache_ = interface->Get("reset_cache");
    return Status();
  }

  Status Process(Interface*) override {
    const std::shared_ptr<MemoryObject> object = frame_ ? frame_->GetObject() : nullptr;
    if (!object) return MakeStatus<StatusCode::kCalculatorAborted>("Can't get memory!");
    if (object->shape.size() != 2) {
      return MakeStatus<StatusCode::kUnsupported>("Memory should have dimension of 2");
    }
    if (direction_ == kUndecided) {
      direction_ = MemoryViewBase::find(object, DeviceType::kL0) ? kLevelZeroFirst : kD3D12First;
    }
    object->skip_allocate[static_cast<size_t>(DeviceType::kL0)] = true;
    const std::shared_ptr<MemoryViewD3D12> d3d12 = getView<MemoryViewD3D12>(context_, object);
    const std::shared_ptr<MemoryViewL0> l0 = getView<MemoryViewL0>(context_, object);
    if (!d3d12 || !l0) {
      return MakeStatus<StatusCode::kBadAlloc>("Can't get the d3d12 and l0 views of the frame");
    }
    if (d3d12->IsSharedWith(DeviceType::kL0) || l0->IsSharedWith(DeviceType::kD3d12)) {
      return Status();
    }
    if (direction_ == kLevelZeroFirst) {
      return MakeStatus<StatusCode::kUnsupported>("Not support l0 -> d3d12");
    }
    if (reset_cache_ && reset_cache_->AsBool()) EmptyCache(/*detach=*/false);
    VARKON_RETURN_IF_ERROR(ShareMemory(context_, &cache_, d3d12, l0));
    // A view holds one import at a time: its holder is replaced, so a frame object bound
    // anew on every frame keeps one entry.
    std::erase_if(holders_, [&](const Holder& h) { return h.view.lock() == l0; });
    holders_.push_back({l0, l0->NativeHandle()});
    Sweep(/*detach=*/false);
    return l0->MarkAsNew();
  }

  Status Clear(Interface*) override {
    EmptyCache(/*detach=*/false);
    return Status();
  }
  Status Close(Interface*) override {
    ReleaseAll();
    return Status();
  }

 private:
  enum Direction { kUndecided = 0, kLevelZeroFirst = 1, kD3D12First = 2 };
  struct Holder {
    std::weak_ptr<MemoryViewL0> view;
    void* buffer;
  };

  bool Held(void* buffer) {
    std::erase_if(holders_, [](const Holder& h) { return h.view.expired(); });
    return std::any_of(holders_.begin(), holders_.end(), [&](const Holder& h) {
      const std::shared_ptr<MemoryViewL0> view = h.view.lock();
      return h.buffer == buffer && view && view->NativeHandle() == buffer;
    });
  }

  void Free(void* buffer) {
    CheckZeResult(zeMemFree(device_.ze_context, buffer));
    VARKON_LOG(kLogDebug, "[dx12 cache] release l0 handle {} with context {}", buffer,
               static_cast<void*>(device_.ze_context));
  }

  // Moves every cached import to the kept ones, then sweeps them.
  void EmptyCache(bool detach) {
    for (const auto& [_, buffer] : cache_.d3d12_buffers) {
      if (buffer != nullptr) kept_.push_back(buffer);
    }
    cache_.d3d12_buffers.clear();
    Sweep(detach);
  }

  // Frees the kept imports no view holds; with detach, also those still held, after their
  // views let them go (such a view has no memory until the frame is shared again).
  void Sweep(bool detach) {
    std::vector<void*> still_held;
    for (void* buffer : kept_) {
      if (!Held(buffer)) {
        Free(buffer);
      } else if (detach) {
        for (const Holder& h : holders_) {
          const std::shared_ptr<MemoryViewL0> view = h.view.lock();
          if (view && view->NativeHandle() == buffer) (void)view->Release();
        }
        Free(buffer);
      } else {
        still_held.push_back(buffer);
      }
    }
    kept_ = std::move(still_held);
  }

  void ReleaseAll() {
    if (device_.ze_context == nullptr) return;
    EmptyCache(/*detach=*/true);
    holders_.clear();
    // The context may go before the object; nothing is left to free with it.
    device_.ze_context = nullptr;
  }

  Context* context_ = nullptr;
  DeviceHandle device_;
  Direction direction_ = kUndecided;
  SharedHandleCache cache_;
  std::vector<void*> kept_;
  std::vector<Holder> holders_;
  std::shared_ptr<DataPacket> frame_;
  std::shared_ptr<DataPacket> reset_cache_;
};

VARKON_REGISTER_CALCULATOR(ZeBufferShareD3D12Calculator);

}  // namespace varkon
