// Which intercepts translate handle lists, over every slot of the three tables: a handle
// output taken for an input list is copied, so the driver writes into a freed copy and the
// caller's handle is never set.
#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

#include "ze_loader/driver_tables.h"
#include "ze_loader/intercept.h"

namespace {

// "&ze_dditable_t::DeviceExp" -> "DeviceExp" and so on: the text after "name = &" in the
// compiler's spelling of a template's arguments.
std::string_view ArgumentText(std::string_view pretty, std::string_view name) {
  const size_t start = pretty.find(std::string(name) + " = &");
  if (start == std::string_view::npos) return {};
  const std::string_view rest = pretty.substr(start + name.size() + 4);
  return rest.substr(0, rest.find_first_of(";,]"));
}

// The published function name of a slot: table prefix, sub-table without "Exp", slot
// without "pfn" ("zeDeviceGetFabricVertexExp").
template <auto Sub, auto Slot>
std::string FunctionName() {
  const std::string_view pretty = __PRETTY_FUNCTION__;
  const std::string_view sub = ArgumentText(pretty, "Sub");
  const std::string_view slot = ArgumentText(pretty, "Slot");
  std::string_view prefix = sub.substr(0, sub.find("_dditable_t"));
  // The compiler may name the structure by its tag, "_ze_dditable_t".
  if (prefix.starts_with("_")) prefix.remove_prefix(1);
  std::string_view group = sub.substr(sub.rfind("::") + 2);
  if (group.ends_with("Exp")) group.remove_suffix(3);
  const std::string_view function = slot.substr(slot.rfind("::pfn") + 5);
  return std::string(prefix) + std::string(group) + std::string(function);
}

std::map<std::string, size_t>& Seen() {
  static std::map<std::string, size_t> seen;
  return seen;
}

DriverTables& Below() {
  static DriverTables below;
  return below;
}

// Stands in for each slot's wrapper in the shared table listing and records the slot's
// name with the number of lists its intercept translates.
template <int kId, auto Table, auto Sub, auto Slot>
struct LayerWrap {
  struct Recorder {
    template <typename Pfn>
    operator Pfn() const {
      Seen()[FunctionName<Sub, Slot>()] =
          intercept::SlotForwarder<Table, Sub, Slot>::type::kListCount;
      return nullptr;
    }
  };
  static constexpr Recorder Call{};
};

template <int kId, typename Pfn>
struct Stub {
  static constexpr std::nullptr_t Call = nullptr;
};

#include "ze_loader/testing/test_tables.inc"

void VisitEverySlot(){
#define VARKON_VISIT(table, getter, type) \
  {                                       \
    type sub{};                           \
    WrapSlots(&sub);                      \
  }
    VARKON_TEST_GETTERS(VARKON_VISIT)
#undef VARKON_VISIT
}

TEST(InterceptListsTest, ExactlyTheListTakingFunctionsTranslateLists) {
  VisitEverySlot();
  ASSERT_EQ(Seen().size(), 310u) << "every slot of the three tables";
  // Function -> lists translated per call.
  const std::map<std::string, size_t> kExpected = {
      {"zeCommandListAppendWriteGlobalTimestamp", 1},
      {"zeCommandListAppendBarrier", 1},
      {"zeCommandListAppendMemoryRangesBarrier", 1},
      {"zeCommandListAppendMemoryCopy", 1},
      {"zeCommandListAppendMemoryFill", 1},
      {"zeCommandListAppendMemoryCopyRegion", 1},
      {"zeCommandListAppendMemoryCopyFromContext", 1},
      {"zeCommandListAppendImageCopy", 1},
      {"zeCommandListAppendImageCopyRegion", 1},
      {"zeCommandListAppendImageCopyToMemory", 1},
      {"zeCommandListAppendImageCopyFromMemory", 1},
      {"zeCommandListAppendImageCopyToMemoryExt", 1},
      {"zeCommandListAppendImageCopyFromMemoryExt", 1},
      {"zeCommandListAppendLaunchKernel", 1},
      {"zeCommandListAppendLaunchCooperativeKernel", 1},
      {"zeCommandListAppendLaunchKernelIndirect", 1},
      {"zetCommandListAppendMetricQueryEnd", 1},
      {"zeCommandListAppendWaitOnEvents", 1},
      {"zeCommandListAppendQueryKernelTimestamps", 2},
      {"zeCommandListAppendLaunchMultipleKernelsIndirect", 2},
      {"zeCommandQueueExecuteCommandLists", 1},
      {"zeContextCreateEx", 1},
      {"zeEventPoolCreate", 1},
      {"zeModuleDynamicLink", 1},
      {"zeModuleInspectLinkageExt", 1},
      {"zetContextActivateMetricGroups", 1},
      {"zesDriverEventListen", 1},
      {"zesDriverEventListenEx", 1},
  };
  std::map<std::string, size_t> translating;
  for (const auto& [name, lists] : Seen()) {
    if (lists != 0) translating[name] = lists;
  }
  EXPECT_EQ(translating, kExpected);
  // The integer before its handle pointer is an index: one new handle comes back.
  ASSERT_TRUE(Seen().contains("zetMetricQueryCreate"));
  EXPECT_EQ(Seen().at("zetMetricQueryCreate"), 0u);
}

}  // namespace
