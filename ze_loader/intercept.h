// The intercept layer: one function per slot of the core, tools and system-management tables,
// installed when several drivers serve the process (or interception is forced).
//
// An intercept routes a call to the driver whose tables its first handle carries, translates
// every handle argument (and every handle list, which is copied) back to the driver's own
// handle, and replaces each handle the driver returns by a handle of the layer. Intercepts
// never throw: a lack of memory becomes ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY.
#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <tuple>
#include <type_traits>
#include <utility>

#include "ze_loader/driver_tables.h"
#include "ze_loader/handle_factory.h"

// The intercept functions of every slot, in table layout.
const DriverTables& InterceptTables();

namespace intercept {

template <typename T>
struct IsLayerHandle : std::false_type {};

#define VARKON_LAYER_HANDLE(T) \
  template <>                  \
  struct IsLayerHandle<T> : std::true_type {};
VARKON_LAYER_HANDLE(ze_driver_handle_t)
VARKON_LAYER_HANDLE(ze_device_handle_t)
VARKON_LAYER_HANDLE(ze_context_handle_t)
VARKON_LAYER_HANDLE(ze_command_queue_handle_t)
VARKON_LAYER_HANDLE(ze_command_list_handle_t)
VARKON_LAYER_HANDLE(ze_fence_handle_t)
VARKON_LAYER_HANDLE(ze_event_pool_handle_t)
VARKON_LAYER_HANDLE(ze_event_handle_t)
VARKON_LAYER_HANDLE(ze_image_handle_t)
VARKON_LAYER_HANDLE(ze_module_handle_t)
VARKON_LAYER_HANDLE(ze_module_build_log_handle_t)
VARKON_LAYER_HANDLE(ze_kernel_handle_t)
VARKON_LAYER_HANDLE(ze_sampler_handle_t)
VARKON_LAYER_HANDLE(ze_physical_mem_handle_t)
VARKON_LAYER_HANDLE(ze_fabric_vertex_handle_t)
VARKON_LAYER_HANDLE(ze_fabric_edge_handle_t)
VARKON_LAYER_HANDLE(zet_debug_session_handle_t)
VARKON_LAYER_HANDLE(zet_metric_group_handle_t)
VARKON_LAYER_HANDLE(zet_metric_handle_t)
VARKON_LAYER_HANDLE(zet_metric_streamer_handle_t)
VARKON_LAYER_HANDLE(zet_metric_query_pool_handle_t)
VARKON_LAYER_HANDLE(zet_metric_query_handle_t)
VARKON_LAYER_HANDLE(zet_tracer_exp_handle_t)
VARKON_LAYER_HANDLE(zes_driver_handle_t)
VARKON_LAYER_HANDLE(zes_device_handle_t)
VARKON_LAYER_HANDLE(zes_diag_handle_t)
VARKON_LAYER_HANDLE(zes_engine_handle_t)
VARKON_LAYER_HANDLE(zes_fabric_port_handle_t)
VARKON_LAYER_HANDLE(zes_fan_handle_t)
VARKON_LAYER_HANDLE(zes_firmware_handle_t)
VARKON_LAYER_HANDLE(zes_freq_handle_t)
VARKON_LAYER_HANDLE(zes_led_handle_t)
VARKON_LAYER_HANDLE(zes_mem_handle_t)
VARKON_LAYER_HANDLE(zes_overclock_handle_t)
VARKON_LAYER_HANDLE(zes_perf_handle_t)
VARKON_LAYER_HANDLE(zes_psu_handle_t)
VARKON_LAYER_HANDLE(zes_pwr_handle_t)
VARKON_LAYER_HANDLE(zes_ras_handle_t)
VARKON_LAYER_HANDLE(zes_sched_handle_t)
VARKON_LAYER_HANDLE(zes_standby_handle_t)
VARKON_LAYER_HANDLE(zes_temp_handle_t)
#undef VARKON_LAYER_HANDLE

inline LoaderObject* ObjectOf(const void* handle) {
  return reinterpret_cast<LoaderObject*>(const_cast<void*>(handle));
}

// Layer handle to driver handle; null stays null.
template <typename H>
H Unwrap(H handle) {
  return handle == nullptr ? nullptr : static_cast<H>(ObjectOf(handle)->driver_handle);
}

// Driver handle to layer handle of the same type; throws std::bad_alloc.
template <typename H>
H Wrap(H handle, DriverTables* tables) {
  return reinterpret_cast<H>(FactoryOf<H>().GetInstance(handle, tables));
}

// What an intercept does beyond translating and wrapping.
enum class After {
  kNothing,
  kReleaseFirst,   // the first argument's object ends on success
  kReleaseSecond,  // the second argument's object ends on success
  kMapImage,       // the new image (last argument) enters ImageHandleMap
  kMapSampler,     // the new sampler (last argument) enters SamplerHandleMap
  kUnmapImage,     // release the first argument and drop it from ImageHandleMap
  kUnmapSampler,   // release the first argument and drop it from SamplerHandleMap
};

// The copy of a translated handle list; nothing for other arguments.
template <bool kList, typename P>
struct ListStorageOf {
  using type = std::nullptr_t;
};
template <typename P>
struct ListStorageOf<true, P> {
  using type = std::unique_ptr<std::remove_pointer_t<P>[]>;
};

// Slots whose uint32_t before a handle pointer is an index, not a count: the pointer is the
// output of one new handle, not a list.
template <auto Slot>
inline constexpr bool kIndexBeforeOutput = false;
template <>
inline constexpr bool kIndexBeforeOutput<&zet_metric_query_dditable_t::pfnCreate> = true;

template <typename Pfn, typename Seq, bool kIndexedOutput = false>
struct Forwarder;

// Argument roles come from the published signatures: a scalar handle is translated; a handle
// pointer right after a uint32_t count is an input list (unless the slot marks that integer
// as an index); any other handle pointer is an output, and one right after a uint32_t* count
// is an enumerated array.
template <typename... A, size_t... I, bool kIndexedOutput>
struct Forwarder<ze_result_t (*)(A...), std::index_sequence<I...>, kIndexedOutput> {
  using Args = std::tuple<A...>;
  template <size_t J>
  using Arg = std::tuple_element_t<J, Args>;

  template <size_t J, typename T>
  static constexpr bool PrevIs() {
    if constexpr (J == 0) {
      return false;
    } else {
      return std::is_same_v<Arg<J - 1>, T>;
    }
  }
  template <size_t J>
  static constexpr bool IsHandle() {
    return IsLayerHandle<Arg<J>>::value;
  }
  template <size_t J>
  static constexpr bool IsHandlePtr() {
    if constexpr (std::is_pointer_v<Arg<J>>) {
      return IsLayerHandle<std::remove_pointer_t<Arg<J>>>::value;
    } else {
      return false;
    }
  }
  template <size_t J>
  static constexpr bool IsList() {
    return IsHandlePtr<J>() && PrevIs<J, uint32_t>() && !kIndexedOutput;
  }
  template <size_t J>
  static constexpr bool IsOutput() {
    return IsHandlePtr<J>() && !IsList<J>();
  }
  template <size_t J>
  using ListStorage = typename ListStorageOf<IsList<J>(), Arg<J>>::type;
  using Lists = std::tuple<ListStorage<I>...>;
  // How many handle lists a call translates.
  static constexpr size_t kListCount = (static_cast<size_t>(IsList<I>()) + ... + 0);

  template <size_t J>
  static void Translate(const Args& in, Args& out, Lists& lists, ze_result_t* result) {
    if constexpr (IsHandle<J>()) {
      std::get<J>(out) = Unwrap(std::get<J>(in));
    } else if constexpr (IsList<J>()) {
      const uint32_t count = std::get<J - 1>(in);
      const auto* source = std::get<J>(in);
      if (source == nullptr && count > 0) {
        *result = ZE_RESULT_ERROR_INVALID_NULL_POINTER;
        return;
      }
      // Never null, also for an empty list.
      auto copy = std::make_unique<std::remove_pointer_t<Arg<J>>[]>(count);
      for (uint32_t i = 0; i < count; ++i) copy[i] = Unwrap(source[i]);
      std::get<J>(out) = copy.get();
      std::get<J>(lists) = std::move(copy);
    }
  }

  // Replaces driver handles in an output by layer handles. On a lack of memory the entries
  // not wrapped are nulled, so that no driver handle passes for a layer handle.
  template <size_t J>
  static void WrapOutput(const Args& in, DriverTables* tables, ze_result_t* result) {
    if constexpr (IsOutput<J>()) {
      auto* place = std::get<J>(in);
      if (place == nullptr) return;
      uint32_t count = 1;
      if constexpr (PrevIs<J, uint32_t*>()) {
        if (std::get<J - 1>(in) == nullptr) return;
        count = *std::get<J - 1>(in);
      }
      for (uint32_t i = 0; i < count; ++i) {
        try {
          place[i] = Wrap(place[i], tables);
        } catch (const std::bad_alloc&) {
          for (uint32_t k = i; k < count; ++k) place[k] = nullptr;
          *result = ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
          return;
        }
      }
    }
  }

  // A build or link log handed out with a failure stays readable and destroyable through the
  // layer.
  template <size_t J>
  static void WrapLogAfterFailure(const Args& in, DriverTables* tables) {
    if constexpr (IsOutput<J>() && std::is_same_v<Arg<J>, ze_module_build_log_handle_t*>) {
      auto* place = std::get<J>(in);
      if (place == nullptr || *place == nullptr) return;
      try {
        *place = Wrap(*place, tables);
      } catch (const std::bad_alloc&) {
        *place = nullptr;
      }
    }
  }

  template <After kAfter>
  static ze_result_t Call(ze_result_t (*pfn)(A...), DriverTables* tables, A... args) {
    const Args in(args...);
    Args out(args...);
    Lists lists;
    ze_result_t result = ZE_RESULT_SUCCESS;
    (Translate<I>(in, out, lists, &result), ...);
    if (result != ZE_RESULT_SUCCESS) return result;
    result = std::apply(pfn, out);
    if (result != ZE_RESULT_SUCCESS) {
      (WrapLogAfterFailure<I>(in, tables), ...);
      return result;
    }
    (WrapOutput<I>(in, tables, &result), ...);
    if constexpr (kAfter == After::kReleaseFirst || kAfter == After::kUnmapImage ||
                  kAfter == After::kUnmapSampler) {
      auto handle = std::get<0>(in);
      if constexpr (kAfter == After::kUnmapImage) ImageHandleMap().Erase(handle);
      if constexpr (kAfter == After::kUnmapSampler) SamplerHandleMap().Erase(handle);
      FactoryOf<Arg<0>>().Release(std::get<0>(out), ObjectOf(handle)->tables);
    } else if constexpr (kAfter == After::kReleaseSecond) {
      auto handle = std::get<1>(in);
      if (handle != nullptr) FactoryOf<Arg<1>>().Release(std::get<1>(out), ObjectOf(handle)->tables);
    } else if constexpr (kAfter == After::kMapImage || kAfter == After::kMapSampler) {
      constexpr size_t kLast = sizeof...(A) - 1;
      auto* place = std::get<kLast>(in);
      if (result == ZE_RESULT_SUCCESS && place != nullptr && *place != nullptr) {
        HandleMap& map = kAfter == After::kMapImage ? ImageHandleMap() : SamplerHandleMap();
        try {
          map.Insert(*place, ObjectOf(*place)->driver_handle);
        } catch (const std::bad_alloc&) {
          result = ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
        }
      }
    }
    return result;
  }
};

template <auto Table, auto Sub, auto Slot>
using SlotType = std::remove_cvref_t<decltype(((std::declval<DriverTables&>().*Table).*Sub).*Slot)>;

// The argument roles of one slot.
template <auto Table, auto Sub, auto Slot, typename Pfn = SlotType<Table, Sub, Slot>>
struct SlotForwarder;
template <auto Table, auto Sub, auto Slot, typename... A>
struct SlotForwarder<Table, Sub, Slot, ze_result_t (*)(A...)> {
  using type =
      Forwarder<ze_result_t (*)(A...), std::index_sequence_for<A...>, kIndexBeforeOutput<Slot>>;
};

template <auto Table, auto Sub, auto Slot, After kAfter = After::kNothing,
          typename Pfn = SlotType<Table, Sub, Slot>>
struct Intercept;

// The intercept of one slot, routed by its first argument.
template <auto Table, auto Sub, auto Slot, After kAfter, typename H0, typename... A>
struct Intercept<Table, Sub, Slot, kAfter, ze_result_t (*)(H0, A...)> {
  static_assert(IsLayerHandle<H0>::value, "routed intercepts start with a handle");
  using Fwd = typename SlotForwarder<Table, Sub, Slot>::type;

  static ze_result_t Call(H0 handle, A... args) noexcept {
    if (handle == nullptr) return ZE_RESULT_ERROR_INVALID_NULL_HANDLE;
    DriverTables* tables = ObjectOf(handle)->tables;
    auto pfn = ((tables->*Table).*Sub).*Slot;
    if (pfn == nullptr) return ZE_RESULT_ERROR_UNINITIALIZED;
    try {
      return Fwd::template Call<kAfter>(pfn, tables, handle, args...);
    } catch (const std::bad_alloc&) {
      return ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY;
    } catch (...) {
      return ZE_RESULT_ERROR_UNKNOWN;
    }
  }
};

}  // namespace intercept
