// The fifteen embedded programs against the table of the system's kernel entries: every entry
// a module holds is on the table with the table's arguments (entries not written yet are
// reported), every context's pool knows all fifteen unbuilt with their flags, and fifteen
// modules built in one context each answer with their own kernels.
#include <dlfcn.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "device/context.h"
#include "device/testing/graphics_test_env.h"
#include "framework/kernel_registry.h"
#include "kernels/device/kernel_abi.h"
#include "program/kernel_flags.h"
#include "program/kernel_pool.h"
#include "varkon_program_tnr_qvel_module.h"
#include "varkon_program_pixel_diff_module.h"
#include "varkon_program_copy_surface_module.h"
#include "varkon_program_flatten_module.h"
#include "varkon_program_cas_lite_module.h"
#include "varkon_program_dol_lite_module.h"
#include "varkon_program_global_tone_mapping_module.h"
#include "varkon_program_blend_module.h"
#include "varkon_program_gaussian_blur_module.h"
#include "varkon_program_color_convert_module.h"
#include "varkon_program_jbl_blur_module.h"
#include "varkon_program_min_conv2d_module.h"
#include "varkon_program_resize_module.h"
#include "varkon_program_perspective_trans_module.h"
#include "varkon_program_network_module.h"

namespace varkon {
namespace {

namespace abi = kernel_abi;
using Args = std::vector<abi::ArgInfo>;

// Each descriptor is a size in bytes and an argument kind, the two properties the table test
// compares. Images, buffers and samplers are passed as 8-byte handles, so their kind alone tells
// them apart.
constexpr abi::ArgInfo kImage = {8, abi::kArgImage};
constexpr abi::ArgInfo kBuffer = {8, abi::kArgBuffer};
constexpr abi::ArgInfo kSampler = {8, abi::kArgSampler};
// One-byte flags need their own descriptor, since a kernel that takes one byte where the table
// says four must fail the comparison.
constexpr abi::ArgInfo kU8 = {1, abi::kArgValue};
// Arrays passed by value count as one argument with their total size: 36 bytes hold nine 4-byte
// values, and 28 bytes hold seven.
constexpr abi::ArgInfo kMatrix = {36, abi::kArgValue};
constexpr abi::ArgInfo kInt3 = {12, abi::kArgValue};
constexpr abi::ArgInfo kTable16 = {64, abi::kArgValue};
constexpr abi::ArgInfo kTaps7 = {28, abi::kArgValue};
constexpr abi::ArgInfo kInt4 = {16, abi::kArgValue};
constexpr abi::ArgInfo kTable32 = {128, abi::kArgValue};
// Any 32-bit value: the table of kernel arguments does not tell integers from floats.
constexpr abi::ArgInfo kU32 = {4, abi::kArgValue};

// One kernel of a program. A missing argument list differs from an empty one: the first says that
// the kernel is not expected in the module yet, the second would claim a kernel without arguments.
struct Entry {
  std::string name;
  // The arguments as the launching calculator sets them; empty until the entry is written.
  std::optional<Args> args;
};

// What the tests expect of one program. The tile sizes and ksize are compared with the flags in
// the pool, the entries with the kernel table inside the module. The size is held by address and
// read when a test loads the bytes.
struct ProgramRow {
  std::string name;
  const unsigned char* bytes;
  const size_t* size;
  uint32_t tile_x;
  uint32_t tile_y;
  // KSIZE, or 0 when the program has none.
  int32_t ksize;
  std::vector<Entry> entries;
};

// An image, the output buffer, then sixteen 32-bit values.
Args FlattenArgs() {
  // Eighteen arguments in all; their order matters, because the comparison goes position by
  // position.
  Args args = {kImage, kBuffer};
  args.insert(args.end(), 16, kU32);
  return args;
}

// Buffers, then 32-bit values.
Args Buffers(size_t buffers, size_t values) {
  // Buffers(2, 3) yields two buffer descriptors followed by three 32-bit values. It suits kernels
  // that take their buffers before their values, as those of the network program do.
  Args args(buffers, kBuffer);
  args.insert(args.end(), values, kU32);
  return args;
}

// Supplies the first three fields of a ProgramRow from one token, so the name and the symbols
// cannot drift apart: blend becomes "blend", varkon_program_blend_module and the address of
// varkon_program_blend_module_size. The token must therefore be the name the program is registered
// under.
#define VARKON_PROGRAM(name) \
#name, varkon_program_##name##_module, &varkon_program_##name##_module_size

// Built on the first call and never changed afterwards, so references and pointers to its rows
// stay valid for the whole run; BuildAllAndCheck keeps such pointers.
const std::vector<ProgramRow>& Table() {
  // After the macro, a row gives tile_x, tile_y, ksize and the entries. A newly written kernel
  // needs its std::nullopt replaced by the argument list, in the kernel's own order, or the table
  // test fails.
  static const std::vector<ProgramRow> table = {
      {VARKON_PROGRAM(tnr_qvel),
       1,
       1,
       0,
       {{"downscale4x_NV12Y", Args{kImage, kImage}},
        {"downscale4x_NV12UV", Args{kImage, kImage, kImage, kU32, kU32}},
        {"ims_imagediff", Args{kImage, kImage, kImage, kImage, kImage, kImage, kU32, kU32, kU32,
                               kU32, kU32, kImage}},
        {"ims_boxfilter", Args{kImage, kImage, kU32, kU32}},
        {"ims_patchvariance", Args{kImage, kImage, kImage, kU32, kU32}},
        {"ims_loglikelihood", Args{kImage, kImage, kImage, kImage, kBuffer, kTable16, kTable16,
                                   kTable16, kTable16, kTable16, kU32, kU32, kU32, kU32, kU32,
                                   kU32}},
        {"bc_imsNormalize_multclamp0", Args{kImage, kImage, kImage, kU32, kImage, kU32}},
        {"bc_boxfilter3x3", Args{kImage, kImage, kU32, kU32}},
        {"bc_boxfilter3x3_multclamp1", Args{kImage, kImage, kU32, kU32, kImage, kU32}},
        {"bc_boxfilter9x9_multclamp2", Args{kImage, kImage, kU32, kU32, kImage, kU32}},
        {"bc_boxfilter5x5_removeHoles", Args{kImage, kImage, kImage, kImage, kU32, kU32}},
        {"bc_statcollect", Args{kImage, kImage, kImage, kImage, kImage, kBuffer, kBuffer, kBuffer,
                                kU32, kU32, kU32}},
        {"bc_minfilter7x7", Args{kImage, kImage, kU32}},
        {"bc_maxfilter3x3_recsim", Args{kImage, kImage, kU32, kImage, kU32, kImage, kU32}},
        {"channel_average_col", Args{kU32, kImage, kImage, kU32, kU32, kU32}},
        {"channel_average_row", Args{kU32, kImage, kBuffer, kU32, kU32, kU32}},
        {"upscaleRS_2x", Args{kImage, kImage}},
        {"calc_blend_weights", Args{kImage, kBuffer, kImage, kU32}},
        {"blend_yuv", Args{kImage, kImage, kImage, kImage, kImage, kImage, kImage}}}},
      {VARKON_PROGRAM(pixel_diff),
       8,
       8,
       0,
       {{"PixelDiff", Args{kImage, kImage, kImage, kBuffer, kU32, kU32}},
        {"MatteDiff", Args{kImage, kImage, kBuffer, kU32, kU32}},
        {"MatteDiff_FP16", std::nullopt}}},
      {VARKON_PROGRAM(copy_surface),
       8,
       8,
       0,
       {{"CopySurface", Args{kImage, kBuffer, kU32, kU32, kU32, kU32, kU32}},
        {"CopySurface_FP16", std::nullopt}}},
      {VARKON_PROGRAM(flatten),
       8,
       8,
       0,
       {{"FlattenOnSurface", FlattenArgs()}, {"FlattenOnSurface_FP16", std::nullopt}}},
      {VARKON_PROGRAM(cas_lite),
       1,
       1,
       0,
       {{"cas_blend", Args{kImage, kImage, kImage, kImage, kImage, kImage, kImage, kImage, kTaps7,
                           kU32, kU32, kU32, kU32, kU32, kU32}},
        {"calc_luma_bin", Args{kImage, kImage, kImage, kImage, kU32, kU32}},
        {"smetric_apu", Args{kImage, kImage, kImage, kImage, kTable16, kTable16, kTable16, kTable16,
                             kBuffer, kU32, kU32}},
        {"minmax_tmetric", Args{kImage, kImage, kImage, kImage, kImage, kImage, kU32, kU32, kU32,
                                kU8, kU8}}}},
      {VARKON_PROGRAM(dol_lite),
       1,
       1,
       0,
       {{"downscale_short", Args{kBuffer, kImage, kImage, kInt4, kInt4, kU32, kU32}},
        {"downscale_smooth", Args{kBuffer, kImage, kImage, kImage, kImage, kInt4, kInt4, kInt4,
                                  kU32, kU32, kU32, kU8, kU32}},
        {"downscale_long", Args{kBuffer, kImage, kImage, kImage, kImage, kInt4, kInt4, kU32, kU32,
                                kU32}},
        {"calc_dist", Args{kImage, kImage, kImage, kImage, kImage, kImage, kU32, kU32, kU32, kU32,
                           kU32, kU32, kU32, kU32, kU8}},
        {"calc_acc_x", Args{kImage, kU32}},
        {"calc_acc_y", Args{kImage, kBuffer, kU32}},
        {"dist_exp_apu", Args{kImage, kImage, kImage, kImage, kTable32, kTable32, kTable32, kBuffer,
                              kU32, kU32}},
        {"dist_norm_deghost", Args{kImage, kImage, kImage, kU32, kU32}},
        {"gen_blend", Args{kImage, kImage, kImage, kImage, kImage, kInt4, kInt4, kU32, kU32, kU32,
                           kU32, kU32}},
        {"final_blend", Args{kImage, kImage, kImage, kImage, kImage, kBuffer, kU32, kU32, kU8,
                             kU32, kU32}}}},
      {VARKON_PROGRAM(global_tone_mapping),
       64,
       2,
       0,
       {{"tonemapping_2d", Args{kBuffer, kBuffer, kImage, kImage, kImage, kImage, kInt3, kMatrix,
                                kMatrix, kU32, kU32, kU32, kU32, kU32, kU32}}}},
      {VARKON_PROGRAM(blend),
       8,
       8,
       0,
       {{"blend_rgb",
         Args{kImage, kImage, kImage, kImage, kU32, kU32, kU32, kU32, kU32, kU32, kU32, kU32}},
        {"blend_nv12",
         Args{kImage, kImage, kImage, kImage, kImage, kImage, kImage, kU32, kU32, kU32, kU32}},
        {"blend_nv12_ocl_fix", std::nullopt}}},
      {VARKON_PROGRAM(gaussian_blur),
       8,
       8,
       9,
       {{"blur_y", Args{kImage, kImage, kBuffer, kU32, kU32, kU32, kU32}},
        {"blur_f", Args{kImage, kImage, kBuffer, kU32, kU32, kU32, kU32}},
        {"blur_nv12", Args{kImage, kImage, kImage, kImage, kBuffer, kU32, kU32, kU32, kU32}},
        {"blur_rgb", Args{kImage, kImage, kBuffer, kU32, kU32, kU32, kU32}}}},
      {VARKON_PROGRAM(color_convert),
       8,
       8,
       0,
       {{"rgb2nv12", Args{kImage, kImage, kImage, kU32, kU32, kU32}},
        {"rgb2nv12_ocl_fix", std::nullopt},
        {"nv122rgb", Args{kImage, kImage, kImage, kU32, kU32, kU32, kU32, kU32, kU32, kU32}},
        {"nv122rgb_ocl_fix", std::nullopt}}},
      {VARKON_PROGRAM(jbl_blur),
       8,
       8,
       9,
       {{"blur_y", Args{kImage, kImage, kImage, kBuffer, kU32, kU32}},
        {"blur_f", Args{kImage, kImage, kImage, kBuffer, kU32, kU32}},
        {"blur_nv12", Args{kImage, kImage, kImage, kImage, kImage, kBuffer, kU32, kU32}},
        {"blur_rgb", Args{kImage, kImage, kImage, kBuffer, kU32, kU32}}}},
      {VARKON_PROGRAM(min_conv2d),
       8,
       8,
       0,
       {{"MinConv2D_5x5", Args{kImage, kImage, kU32, kU32}},
        {"MinConv2D_3x3", Args{kImage, kImage, kU32, kU32}}}},
      {VARKON_PROGRAM(resize),
       8,
       2,
       0,
       {{"resize_y", std::nullopt},
        {"resize_nv12", Args{kSampler, kImage, kImage, kImage, kU32, kU32, kU32, kU32, kU32, kU32,
                             kU32, kU32, kU8}},
        {"resize_rgb",
         Args{kSampler, kImage, kImage, kU32, kU32, kU32, kU32, kU32, kU32, kU32, kU32, kU8}},
        {"resize_f",
         Args{kSampler, kImage, kImage, kU32, kU32, kU32, kU32, kU32, kU32, kU32, kU32, kU8}},
        {"resize_nv12_ocl_fix", std::nullopt}}},
      {VARKON_PROGRAM(perspective_trans),
       16,
       1,
       0,
       {{"ptrans_nv12",
         Args{kSampler, kImage, kImage, kImage, kMatrix, kU32, kU32, kU32, kU32, kU32, kU32}},
        {"ptrans_rgb", Args{kSampler, kImage, kImage, kMatrix, kU32, kU32, kU32, kU32, kU32, kU32}},
        {"ptrans_float32",
         Args{kSampler, kImage, kImage, kMatrix, kU32, kU32, kU32, kU32, kU32, kU32}}}},
      {VARKON_PROGRAM(network),
       1,
       1,
       0,
       {{"NetInput", Buffers(2, 3)},
        {"Conv", Buffers(5, 15)},
        {"ConvAdd", Buffers(6, 16)},
        {"ConvScaled", Buffers(6, 15)},
        {"ConvScaledAdd", Buffers(7, 16)},
        {"Depthwise", Buffers(4, 14)},
        {"DepthwiseAdd", Buffers(5, 15)},
        {"DepthwiseConv", Buffers(8, 16)},
        {"DepthwiseConvAdd", Buffers(9, 17)},
        {"TransposeConv", Buffers(4, 13)},
        {"Pool", Buffers(2, 13)},
        {"Mean", Buffers(2, 2)},
        {"Gate", Buffers(7, 7)},
        {"Binary", Buffers(3, 4)},
        {"Activation", Buffers(2, 2)},
        {"Pad", Buffers(2, 8)},
        {"Resize", Buffers(2, 7)},
        {"DepthToSpace", Buffers(2, 3)},
        {"CopyRows", Buffers(2, 3)},
        {"DecodeBoxes", Buffers(3, 4)}}},
  };
  return table;
}

#undef VARKON_PROGRAM

// A module's own kernel table, read by loading the module the way the driver does.
class ModuleTable {
 public:
  // Each step that fails returns early and leaves info_ null, which loaded() reports. Whatever was
  // opened up to that point is still released by the destructor.
  ModuleTable(const unsigned char* bytes, size_t size) {
    // dlopen takes a path, not a block of memory, so the bytes first go into an anonymous
    // in-memory file that can be reached through /proc/self/fd.
    fd_ = memfd_create("autogen-test-module", MFD_CLOEXEC);
    if (fd_ < 0 || write(fd_, bytes, size) != static_cast<ssize_t>(size)) return;
    // RTLD_LOCAL keeps this module's symbols out of the lookups of libraries loaded later. That
    // matters because every module exports its table under the same symbol name.
    library_ = dlopen(("/proc/self/fd/" + std::to_string(fd_)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    // The lookup goes through this library's handle, so it finds this module's function. The
    // returned table is used in place and is valid only while the library stays loaded.
    auto info = reinterpret_cast<abi::ModuleInfoFunction>(dlsym(library_, abi::kModuleInfoSymbol));
    if (info != nullptr) info_ = info();
  }
  // The library goes first and the descriptor second. The path contains the descriptor's number,
  // which the system may hand out again once it is closed, and dlopen can return an object that is
  // still loaded under a path it already knows.
  ~ModuleTable() {
    if (library_ != nullptr) dlclose(library_);
    if (fd_ >= 0) close(fd_);
  }
  // A copy would close the same library and descriptor a second time.
  ModuleTable(const ModuleTable&) = delete;
  ModuleTable& operator=(const ModuleTable&) = delete;

  bool loaded() const { return info_ != nullptr; }
  // Entry name to its arguments.
  std::map<std::string, Args> Entries() const {
    // Names and arguments are copied out of the module, so the map may outlive this object. If the
    // module did not load, the loop does not run and the map is empty; if a name occurred twice,
    // the later kernel would replace the earlier one.
    std::map<std::string, Args> entries;
    for (uint32_t k = 0; info_ != nullptr && k < info_->num_kernels; ++k) {
      const abi::KernelInfo& kernel = info_->kernels[k];
      entries[kernel.name] = Args(kernel.args, kernel.args + kernel.num_args);
    }
    return entries;
  }

 private:
  // Starts at -1 because 0 is a valid descriptor; the destructor relies on this after an early
  // return.
  int fd_ = -1;
  void* library_ = nullptr;
  const abi::ModuleInfo* info_ = nullptr;
};

// Formats an argument list for failure messages as kind/size pairs, so that a mismatch can be read
// without looking up the constants. An empty list gives "()".
std::string Describe(const Args& args) {
  std::string text;
  for (const abi::ArgInfo& a : args) {
    // Indexed by the numeric kind, so the order of the names must follow the kArg constants. A
    // kind of 4 or more prints "?" instead of reading past the array.
    static const char* const kKinds[] = {"value", "buffer", "image", "sampler"};
    text += (text.empty() ? "" : ", ") + std::string(a.kind < 4 ? kKinds[a.kind] : "?") + "/" +
            std::to_string(a.size);
  }
  return "(" + text + ")";
}

// Checks in two directions with different strictness. A kernel found in a module must be in the
// table with a matching argument list, or the test fails; a table entry that its module lacks is
// only counted and printed, so the table may run ahead of the kernels.
TEST(EmbeddedProgramsTest, EveryWrittenEntryIsOnTheTableWithItsArguments) {
  size_t total = 0;
  std::string missing;
  for (const ProgramRow& row : Table()) {
    const ModuleTable module(row.bytes, *row.size);
    // Stops the whole test at the first module that does not load, since its empty kernel map
    // would otherwise look like a program with nothing written.
    ASSERT_TRUE(module.loaded()) << row.name << " does not load: " << dlerror();
    const std::map<std::string, Args> written = module.Entries();
    for (const auto& [name, args] : written) {
      const auto entry = std::find_if(row.entries.begin(), row.entries.end(),
                                      [&](const Entry& e) { return e.name == name; });
      if (entry == row.entries.end()) {
        ADD_FAILURE() << row.name << "::" << name << " is no entry of the program";
        continue;
      }
      // Reached when a kernel has been added to a module but its row still holds std::nullopt. The
      // loop goes on, so one run reports every such kernel.
      if (!entry->args) {
        ADD_FAILURE() << row.name << "::" << name << " is written but the table has no "
                      << "argument list for it";
        continue;
      }
      // The sizes are compared first because this form of std::equal takes its length from the
      // first range alone and would read past a shorter table list.
      EXPECT_TRUE(args.size() == entry->args->size() &&
                  std::equal(args.begin(), args.end(), entry->args->begin(),
                             [](const abi::ArgInfo& a, const abi::ArgInfo& b) {
                               return a.size == b.size && a.kind == b.kind;
                             }))
          << row.name << "::" << name << " takes " << Describe(args) << ", the table says "
          << Describe(*entry->args);
    }
    for (const Entry& entry : row.entries) {
      ++total;
      // Each missing entry adds exactly one space in front of its name, and the names contain
      // none, so counting the spaces below gives the number of missing entries.
      if (written.count(entry.name) == 0) missing += " " + row.name + "::" + entry.name;
    }
  }
  if (!missing.empty()) {
    std::printf("%zu of %zu kernel entries not written yet:%s\n",
                static_cast<size_t>(std::count(missing.begin(), missing.end(), ' ')), total,
                missing.c_str());
  }
}

class ContextProgramsTest : public testing::GraphicsTest {};

// Looks at the pool before any kernel is queried, because a query builds its program and would
// make the IsBuilt checks fail.
TEST_F(ContextProgramsTest, ANewContextKnowsEveryProgramUnbuiltWithItsFlags) {
  Context context(static_cast<ID3D11Device*>(nullptr));
  const std::shared_ptr<KernelPool> pool = context.GetKernelPool();
  ASSERT_NE(pool, nullptr);
  std::vector<std::string> names = pool->ProgramNames();
  // Both lists are sorted so that the order in which programs were registered does not matter.
  // Comparing them as vectors also exposes a name that occurs twice, which the set comparison at
  // the end would hide.
  std::sort(names.begin(), names.end());
  std::vector<std::string> expected;
  for (const ProgramRow& row : Table()) expected.push_back(row.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  for (const ProgramRow& row : Table()) {
    EXPECT_FALSE(pool->IsBuilt(row.name)) << row.name;
    const Json::Value flags = pool->ProgramFlags(row.name);
    EXPECT_EQ(flags["KNAME"].asString(), row.name);
    EXPECT_EQ(GetIntFlag(flags, "GB_TILE_X"), static_cast<int32_t>(row.tile_x)) << row.name;
    EXPECT_EQ(GetIntFlag(flags, "GB_TILE_Y"), static_cast<int32_t>(row.tile_y)) << row.name;
    EXPECT_EQ(GetIntFlag(flags, "GB_TILE_Z"), 1) << row.name;
    // Most rows have ksize 0, so this also checks that a program without a kernel size does not
    // carry a nonzero one; the two blur programs expect 9.
    EXPECT_EQ(GetIntFlag(flags, "KSIZE"), row.ksize) << row.name;
    for (const char* local : {"LC_TILE_X", "LC_TILE_Y", "LC_TILE_Z"}) {
      EXPECT_EQ(GetIntFlag(flags, local), 1) << row.name << " " << local;
    }
  }
  EXPECT_EQ(pool->ProgramFlags("pixel_diff")["EPS"].asDouble(), 1e4);
  // The registry's wrappers are exactly these programs.
  EXPECT_EQ(KernelRegistry::GetInstance().GetRegisteredNames(),
            std::set<std::string>(expected.begin(), expected.end()));
}

// All modules live in one context at once; each must answer with its own kernels, which a
// module loaded under a reused name did not.
// Entry names per program, read before any module is built.
std::map<std::string, std::set<std::string>> WrittenEntries() {
  // A module that fails to load or has no kernels gets no key here. The lookup by operator[] in
  // BuildAllAndCheck then creates an empty set, which means that no kernel is expected from that
  // program.
  std::map<std::string, std::set<std::string>> written;
  for (const ProgramRow& row : Table()) {
    const ModuleTable module(row.bytes, *row.size);
    for (const auto& entry : module.Entries()) written[row.name].insert(entry.first);
  }
  return written;
}

// Builds every program in one context, then asks each program for every kernel name known to any
// of them. The flag puts pixel_diff at the end or the start of the build order, to show that the
// answers do not depend on it.
void BuildAllAndCheck(bool pixel_diff_last) {
  // Runs before the context exists. The temporary modules are unloaded when it returns, so none of
  // them is still open while the pool loads its own.
  std::map<std::string, std::set<std::string>> written = WrittenEntries();
  Context context(static_cast<ID3D11Device*>(nullptr));
  KernelPool& pool = *context.GetKernelPool();
  std::vector<const ProgramRow*> order;
  for (const ProgramRow& row : Table()) order.push_back(&row);
  // True sends a row to the front. With pixel_diff_last set, that holds for every other program
  // and pixel_diff ends up last; without it, only pixel_diff qualifies and comes first. The stable
  // form keeps the remaining rows in table order.
  std::stable_partition(order.begin(), order.end(), [&](const ProgramRow* row) {
    return (row->name == "pixel_diff") != pixel_diff_last;
  });
  for (const ProgramRow* row : order) {
    // A name without a kernel part builds the program and finds nothing.
    EXPECT_EQ(pool.QueryKernel(row->name, DeviceType::kL0).status(), StatusCode::kObjectNotFound);
    EXPECT_TRUE(pool.IsBuilt(row->name)) << row->name;
  }
  std::set<std::string> all_entries;
  // The union makes the check work both ways: a program must find its own kernels and must refuse
  // names that only other programs have. Names such as blur_y, listed for two programs, are
  // expected from each module that holds them.
  for (const auto& [program, entries] : written) all_entries.insert(entries.begin(), entries.end());
  // Without this, a run in which no module could be read would skip the inner loop and pass
  // without checking anything.
  ASSERT_FALSE(all_entries.empty());
  for (const ProgramRow& row : Table()) {
    for (const std::string& entry : all_entries) {
      const std::string name = row.name + "::" + entry;
      const bool found = pool.QueryKernel(name, DeviceType::kNumberOfViewDefined).ok();
      // Compares presence with presence, so a kernel that is missing and one that is found in the
      // wrong module both fail, with the full program::entry name in the message.
      EXPECT_EQ(found, written[row.name].count(entry) != 0) << name;
    }
  }
}

TEST_F(ContextProgramsTest, EveryModuleInOneContextAnswersWithItsOwnKernels) {
  // Each call creates its own context and so starts from a pool in which nothing is built; the
  // second order is not influenced by modules the first pool built.
  BuildAllAndCheck(/*pixel_diff_last=*/true);
  BuildAllAndCheck(/*pixel_diff_last=*/false);
}

}  // namespace
}  // namespace varkon
