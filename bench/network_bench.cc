// Per-frame cost of the shipped networks (the converted graphs of mordasc_data.bin) through
// ZeSubgraph on every thread of the CPU driver, with multiply-adds per second; the same graphs
// with their kernels called on one core (the kernels' cost without the launches); and the
// network program's convolution kernel on one core, beside that core's measured fused
// multiply-add peak. Goals per frame: face 1.5 ms, landscape matte 2.0 ms, square matte 3.6 ms, person
// detector 14 ms; the 1x1 and 3x3 convolutions above half the one-core peak.
#include <dlfcn.h>
#include <immintrin.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <json/json.h>

#include "calculators/core/cpu_frame.h"
#include "calculators/zero/ze_subgraph.h"
#include "database/feature_database.h"
#include "device/context.h"
#include "kernels/device/kernel_abi.h"
#include "kernels/programs/network_kernels.h"
#include "logging/log.h"
#include "memory/memory_desc.h"
#include "memory/memory_object.h"
#include "varkon_program_network_module.h"

namespace {

namespace abi = varkon::kernel_abi;

// Serves both ends of a graph. A real shape gives a float tensor, while an empty one gives a
// placeholder of unknown format, which NetworkFrame passes for the outputs, and the mutable mask
// leaves shape, format and layout open to be set afterwards.
std::shared_ptr<varkon::MemoryObject> Tensor(varkon::Shape shape) {
  varkon::MemoryDesc desc;
  // The size has to be read before the shape is moved away on the next line, or the test would
  // look at a moved-from object.
  desc.format = shape.size() == 0 ? varkon::MemoryFormat::kUnknown : varkon::MemoryFormat::kFloat32;
  desc.shape = std::move(shape);
  desc.layout = varkon::MemoryLayout::kNchw;
  desc.mutable_mask = varkon::kMutableShape | varkon::kMutableFormat | varkon::kMutableLayout;
  return std::make_shared<varkon::MemoryObject>(desc);
}

// Multiply-adds of one run, from the layers' arguments (shapes follow the buffers).
uint64_t MultiplyAdds(const Json::Value& description) {
  // Kernels whose entry matches no branch below add nothing, so the total counts only layers that
  // multiply and accumulate.
  uint64_t total = 0;
  for (const Json::Value& k : description["kernels"]) {
    const std::string entry = k["entry"].asString();
    const Json::Value& a = k["arguments"];
    // Reads the integer value of argument i. Buffers take up argument positions too, so the first
    // scalar's index shifts with the number of buffers a kernel variant takes.
    auto v = [&](int i) { return static_cast<uint64_t>(a[i]["data"].asInt64()); };
    if (entry == "Conv" || entry == "ConvAdd" || entry == "ConvScaled" || entry == "ConvScaledAdd") {
      // first scalar: h, w, cin, oh, ow, cout, kh, kw
      const int s = entry == "Conv" ? 5 : (entry == "ConvScaledAdd" ? 7 : 6);
      // Output pixels times output channels times kernel area times input channels. A 3x3 layer
      // from 64 to 64 channels with a 32x32 output gives 32 * 32 * 64 * 3 * 3 * 64 = 37,748,736.
      total += v(s + 3) * v(s + 4) * v(s + 5) * v(s + 6) * v(s + 7) * v(s + 2);
    } else if (entry == "Depthwise" || entry == "DepthwiseAdd") {
      const int s = entry == "Depthwise" ? 4 : 5;  // h, w, c, oh, ow, kh, kw
      // No output channel factor here, since each channel is filtered by its own kernel alone.
      total += v(s + 3) * v(s + 4) * v(s + 2) * v(s + 5) * v(s + 6);
    } else if (entry == "DepthwiseConv" || entry == "DepthwiseConvAdd") {
      const int s = entry == "DepthwiseConv" ? 8 : 9;  // h, w, c, oh, ow, kh, kw, ..., cout
      // Two layers fused in one kernel: the depthwise pass costs kh * kw per channel and pixel,
      // the 1x1 pass behind it cout. With c = 32, a 3x3 kernel and cout = 64, that is 32 * (9 +
      // 64) = 2336 per output pixel.
      total += v(s + 3) * v(s + 4) * v(s + 2) * (v(s + 5) * v(s + 6) + v(s + 14));
    } else if (entry == "Gate") {  // pixels, c, hidden, cout, act1, act2, layers
      // The pixel count does not enter the product: the dense layers are counted once per run, c *
      // hidden, plus hidden * cout when layers is 2. With c = 16, hidden = 8 and cout = 16, two
      // layers cost 128 + 128 = 256.
      total += v(8) * v(9) + (v(13) == 2 ? v(9) * v(10) : 0);
    } else if (entry == "TransposeConv") {
      total += v(4) * v(5) * v(6) * v(9) * v(10) * v(11);
    }
  }
  return total;
}

// The stored JSON is used twice: parsed here for the input shape and the multiply-add count, and
// handed as text to LoadGraph. Loading, filling the input and recording all happen before the
// timed loop, which only submits the finished list and waits.
void NetworkFrame(benchmark::State& state, const char* name) {
  varkon::SetLogLevel(varkon::kLogError);
  uint64_t size = 0;
  const uint8_t* text = varkon::ResolveResourceUrl(std::string("ssr://networks/") + name + ".json", &size);
  if (text == nullptr) {
    state.SkipWithError("the database holds no such network (fetch the models and build again)");
    return;
  }
  Json::Value description;
  Json::Reader().parse(reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(text) + size,
                       description);
  varkon::Context context(static_cast<ID3D11Device*>(nullptr));
  varkon::ZeSubgraph graph(&context, false);
  if (!graph.LoadGraph(std::string(reinterpret_cast<const char*>(text), size), "network").ok()) {
    state.SkipWithError("the graph does not load");
    return;
  }
  varkon::Shape shape;
  for (const Json::Value& d : description["inputs"][0]["shape"]) shape.push_back(d.asUInt64());
  const std::shared_ptr<varkon::MemoryObject> input = Tensor(shape);
  {
    // The tensor is filled through a two-dimensional matrix whose rows are the last dimension,
    // with the other dimensions folded into the row count. A shape of {1, 3, 128, 128} becomes 384
    // rows of 128 floats.
    const uint64_t w = shape[shape.size() - 1];
    // Declared in an inner scope so that the lock's life ends before the command list is built on
    // the same input.
    varkon::CpuFrameLock lock;
    cv::Mat mat;
    if (!lock.Lock(nullptr, input, true).ok() ||
        !lock.Wrap(&mat, varkon::MemoryFormat::kFloat32, {shape.numel() / w, w}).ok()) {
      state.SkipWithError("the input is not written");
      return;
    }
    cv::randu(mat, 0.0f, 1.0f);
  }
  std::vector<std::shared_ptr<varkon::MemoryObject>> outputs = {Tensor({}), Tensor({})};
  if (!graph.BuildCommandList({input}, outputs).ok()) {
    state.SkipWithError("the command list is not recorded");
    return;
  }
  const varkon::DeviceHandle handle = context.GetDeviceHandle(varkon::DeviceType::kL0).value();
  // Submitted straight to the queue: a task's learned pre-sleep would measure itself.
  ze_command_list_handle_t list = graph.GetCommandList();
  // The list is recorded once and executed again in each round. The wait has no timeout and
  // belongs to the measurement: without it the loop would time submissions only, and frames would
  // pile up in the queue.
  for (auto _ : state) {
    if (zeCommandQueueExecuteCommandLists(handle.ze_queue, 1, &list, nullptr) != ZE_RESULT_SUCCESS ||
        zeCommandQueueSynchronize(handle.ze_queue, UINT64_MAX) != ZE_RESULT_SUCCESS) {
      state.SkipWithError("the frame failed");
      return;
    }
  }
  // The counter is multiplied by the iterations and divided by the measured time. A network of 100
  // million multiply-adds that takes 2 ms a frame shows 50 G/s.
  const double macs = static_cast<double>(MultiplyAdds(description));
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
  // Counts each kernel of the graph, also those that MultiplyAdds leaves at zero, because each one
  // costs a launch.
  state.counters["launches"] = static_cast<double>(description["kernels"].size());
}
// Wall time, because the kernels run on the driver's threads and the CPU time of the calling
// thread would miss their work.
BENCHMARK_CAPTURE(NetworkFrame, face_detection_short_range, "face_detection_short_range")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkFrame, selfie_segmentation_landscape, "selfie_segmentation_landscape")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkFrame, selfie_segmentation, "selfie_segmentation")
    ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkFrame, pose_detection, "pose_detection")
    ->Unit(benchmark::kMillisecond)->UseRealTime();

// The embedded network module, loaded as the driver loads it (its x86-64-v3 build where the
// processor runs it), for calls on this thread.
class NetworkModule {
 public:
  // Each failure returns early and leaves info_ either null or on the baseline build, so a caller
  // learns of it only through a null result from Entry.
  NetworkModule() {
    // dlopen needs a path, so the embedded bytes go into an anonymous in-memory file that is
    // opened through /proc/self/fd.
    fd_ = memfd_create("network-bench-module", MFD_CLOEXEC);
    if (fd_ < 0 || write(fd_, varkon_program_network_module, varkon_program_network_module_size) !=
                       static_cast<ssize_t>(varkon_program_network_module_size)) {
      return;
    }
    // RTLD_NOW resolves the symbols at load, so no lazy binding falls into a timed loop.
    // RTLD_LOCAL keeps them out of the global scope, which matters as both builds are asked for
    // the same info symbol.
    library_ = dlopen(("/proc/self/fd/" + std::to_string(fd_)).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library_ == nullptr) return;
    auto info = reinterpret_cast<abi::ModuleInfoFunction>(dlsym(library_, abi::kModuleInfoSymbol));
    // The baseline's kernel table is set first and serves as the fallback whenever the steps below
    // stop early.
    if (info != nullptr) info_ = info();
    // The x86-64-v3 build inside, as the driver picks it on a processor that runs it.
    auto variants = reinterpret_cast<abi::ModuleVariantsFunction>(dlsym(library_, abi::kModuleVariantsSymbol));
    if (variants == nullptr || !__builtin_cpu_supports("avx2") || !__builtin_cpu_supports("fma")) return;
    const abi::ModuleVariants* table = variants();
    for (uint32_t i = 0; table != nullptr && i < table->count; ++i) {
      if (table->variants[i].isa_level != abi::kIsaX86_64V3) continue;
      v3_fd_ = memfd_create("network-bench-module-v3", MFD_CLOEXEC);
      if (v3_fd_ < 0 || write(v3_fd_, table->variants[i].bytes, table->variants[i].size) !=
                            static_cast<ssize_t>(table->variants[i].size)) {
        return;
      }
      v3_ = dlopen(("/proc/self/fd/" + std::to_string(v3_fd_)).c_str(), RTLD_NOW | RTLD_LOCAL);
      auto v3_info = v3_ == nullptr ? nullptr
                                    : reinterpret_cast<abi::ModuleInfoFunction>(dlsym(v3_, abi::kModuleInfoSymbol));
      // Replaces the baseline table only once the v3 library has loaded and returned its own.
      if (v3_info != nullptr) info_ = v3_info();
    }
  }
  // Unloading invalidates info_ and each entry handed out. The checks cover a constructor that
  // stopped halfway.
  ~NetworkModule() {
    if (v3_ != nullptr) dlclose(v3_);
    if (v3_fd_ >= 0) close(v3_fd_);
    if (library_ != nullptr) dlclose(library_);
    if (fd_ >= 0) close(fd_);
  }
  // A linear search by name, meant for setup: callers keep the pointer and call it in their loops.
  // Returns null for an unknown name and when no module was loaded.
  abi::KernelEntry Entry(const char* name) const {
    for (uint32_t k = 0; info_ != nullptr && k < info_->num_kernels; ++k) {
      if (std::strcmp(info_->kernels[k].name, name) == 0) return info_->kernels[k].entry;
    }
    return nullptr;
  }

 private:
  int fd_ = -1;
  int v3_fd_ = -1;
  void* library_ = nullptr;
  void* v3_ = nullptr;
  // Points into whichever library supplied it, so it is valid only while that library stays
  // loaded.
  const abi::ModuleInfo* info_ = nullptr;
};

// A stored network with every kernel called on this thread, over buffers of this process:
// the kernels' own cost, without the driver's launches.
void NetworkOneCore(benchmark::State& state, const char* name) {
  // Static, so the module is loaded on the first call and shared by later ones. The benchmark
  // library may call this function several times while it settles the iteration count.
  static const NetworkModule module;
  uint64_t size = 0;
  const uint8_t* text = varkon::ResolveResourceUrl(std::string("ssr://networks/") + name + ".json", &size);
  if (text == nullptr) {
    state.SkipWithError("the database holds no such network (fetch the models and build again)");
    return;
  }
  Json::Value d;
  Json::Reader().parse(reinterpret_cast<const char*>(text), reinterpret_cast<const char*>(text) + size, d);
  uint64_t blob_size = 0;
  const uint8_t* blob = varkon::ResolveResourceUrl(d["bin"].asString(), &blob_size);
  // One float buffer per memory id. Constants, mutants, inputs and outputs share this id space,
  // which is how one kernel's output becomes the next one's input.
  std::map<uint64_t, std::vector<float>> memory;
  for (const Json::Value& c : d["constants"]) {
    std::vector<float>& m = memory[c["id"].asUInt64()];
    // Sizes are stored in bytes: 4096 bytes make 1024 floats.
    m.resize(c["size"].asUInt64() / 4);
    std::memcpy(m.data(), blob + c["offset"].asUInt64(), m.size() * 4);
  }
  for (const Json::Value& c : d["mutants"]) memory[c["id"].asUInt64()].assign(c["size"].asUInt64() / 4, 0.0f);
  for (const char* side : {"inputs", "outputs"}) {
    for (const Json::Value& b : d[side]) {
      // Inputs and outputs are sized from their shapes: {1, 3, 128, 128} gives 49,152 floats.
      uint64_t n = 1;
      for (const Json::Value& x : b["shape"]) n *= x.asUInt64();
      memory[b["id"].asUInt64()].assign(n, 0.5f);
    }
  }
  struct Call {
    // A prepared call refers to itself: launch points at args, and args points into pointers and
    // values. Copying a Call would leave the copy aimed at the original's storage.
    abi::KernelEntry entry;
    std::vector<void*> pointers;
    std::vector<uint32_t> values;
    std::vector<const void*> args;
    abi::Launch launch;
    uint64_t groups;
  };
  // Sized up front and filled in place, so no element moves after its addresses are taken.
  std::vector<Call> calls(d["kernels"].size());
  for (Json::ArrayIndex k = 0; k < d["kernels"].size(); ++k) {
    const Json::Value& kernel = d["kernels"][k];
    Call& call = calls[k];
    call.entry = module.Entry(kernel["entry"].asCString());
    const Json::Value& a = kernel["arguments"];
    // Both vectors get their full size before the loop takes addresses of their elements; growing
    // them later would leave args dangling.
    call.pointers.resize(a.size());
    call.values.resize(a.size());
    for (Json::ArrayIndex i = 0; i < a.size(); ++i) {
      if (a[i]["type"].asString() == "SCALAR") {
        if (a[i]["dtype"].asString() == "float") {
          const float f = a[i]["data"].asFloat();
          // Scalars travel as 32-bit slots, so a float keeps its bit pattern instead of being
          // converted: 1.0 is stored as 0x3F800000.
          std::memcpy(&call.values[i], &f, 4);
        } else {
          call.values[i] = static_cast<uint32_t>(a[i]["data"].asInt());
        }
        call.args.push_back(&call.values[i]);
      } else {
        call.pointers[i] = memory[a[i]["mem_id"].asUInt64()].data();
        // The kernel gets the address of the pointer, not the pointer itself, just as a scalar is
        // passed by the address of its value.
        call.args.push_back(&call.pointers[i]);
      }
    }
    // Built after the argument loop because push_back may move the storage of args. The JSON's
    // group_size supplies the launch's group counts.
    call.launch = {call.args.data(),
                   {kernel["group_size"][0].asUInt(), kernel["group_size"][1].asUInt(), kernel["group_size"][2].asUInt()},
                   {1, 1, 1}};
    // Widened to 64 bits before multiplying. Counts of {4, 32, 16} give 2048 groups.
    call.groups = static_cast<uint64_t>(call.launch.group_count[0]) * call.launch.group_count[1] *
                  call.launch.group_count[2];
    if (call.entry == nullptr) {
      state.SkipWithError("a kernel of the graph is not in the module");
      return;
    }
  }
  for (auto _ : state) {
    // The stored order is kept, since later kernels read what earlier ones wrote. One call covers
    // all groups of a kernel, on this thread.
    for (Call& call : calls) call.entry(&call.launch, 0, call.groups);
    benchmark::ClobberMemory();
  }
  state.counters["MAC/s"] = benchmark::Counter(static_cast<double>(MultiplyAdds(d)),
                                               benchmark::Counter::kIsIterationInvariantRate);
}
// No UseRealTime here: the work stays on the calling thread, whose CPU time covers it.
BENCHMARK_CAPTURE(NetworkOneCore, face_detection_short_range, "face_detection_short_range")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NetworkOneCore, selfie_segmentation_landscape, "selfie_segmentation_landscape")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NetworkOneCore, selfie_segmentation, "selfie_segmentation")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(NetworkOneCore, pose_detection, "pose_detection")->Unit(benchmark::kMillisecond);

// One convolution layer (stride 1, SAME) of size x size pixels on this thread.
void ConvOneCore(benchmark::State& state) {
  const int32_t k = static_cast<int32_t>(state.range(0));
  const int32_t side = static_cast<int32_t>(state.range(1));
  const int32_t cin = static_cast<int32_t>(state.range(2));
  const int32_t cout = static_cast<int32_t>(state.range(3));
  static const NetworkModule module;
  const abi::KernelEntry entry = module.Entry("Conv");
  if (entry == nullptr) {
    state.SkipWithError("no Conv kernel");
    return;
  }
  namespace net = varkon::network;
  // Rounded up to whole blocks of output channels. With a block of 16, for example, 128 channels
  // need 8 blocks and 130 need 9.
  const int32_t blocks = (cout + net::kConvBlock - 1) / net::kConvBlock;
  std::mt19937 rng(1);
  std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
  // Weights and bias are sized for whole blocks, so a partly used last block still has its full
  // storage. The bias stays zero.
  std::vector<float> in(static_cast<size_t>(side) * side * cin), w(static_cast<size_t>(blocks) * k * k * cin * net::kConvBlock),
      bias(static_cast<size_t>(blocks) * net::kConvBlock), zeros(cin, 0.0f), out(static_cast<size_t>(side) * side * cout);
  for (float& v : in) v = dist(rng);
  for (float& v : w) v = dist(rng);
  const float* pin = in.data();
  const float* pw = w.data();
  const float* pb = bias.data();
  const float* pz = zeros.data();
  float* pout = out.data();
  // Half the kernel on each side keeps the output as large as the input at stride 1 for odd k: a
  // side of 32 with k = 3 gives 32 + 2 - 3 + 1 = 32.
  const int32_t pad = k / 2, one = 1, act = net::kRelu;
  // Five buffers come first, so the scalars start at index 5, the same layout that MultiplyAdds
  // reads for Conv. Order and number must match the kernel, as nothing here checks them.
  const void* args[] = {&pin, &pw, &pb, &pz, &pout, &side, &side, &cin, &side, &side, &cout,
                        &k, &k, &one, &one, &pad, &pad, &one, &one, &act};
  // The groups split the layer into runs of kConvPixels along a row, rounded up, then rows, then
  // blocks of output channels.
  abi::Launch launch = {args,
                        {static_cast<uint32_t>((side + net::kConvPixels - 1) / net::kConvPixels),
                         static_cast<uint32_t>(side), static_cast<uint32_t>(blocks)},
                        {1, 1, 1}};
  const uint64_t groups = static_cast<uint64_t>(launch.group_count[0]) * launch.group_count[1] * launch.group_count[2];
  for (auto _ : state) {
    entry(&launch, 0, groups);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The leading cast makes the whole product a double, so large layers cannot overflow 32-bit
  // arithmetic.
  const double macs = static_cast<double>(side) * side * cin * cout * k * k;
  state.counters["MAC/s"] = benchmark::Counter(macs, benchmark::Counter::kIsIterationInvariantRate);
}
// Both sizes of a kernel do equal work, 16,777,216 multiply-adds for 1x1 and 37,748,736 for 3x3,
// so a difference between them comes from the shape of the data.
BENCHMARK(ConvOneCore)->ArgNames({"k", "side", "cin", "cout"})
    ->Args({1, 32, 128, 128})->Args({1, 16, 256, 256})->Args({3, 32, 64, 64})->Args({3, 16, 128, 128});

// The fused multiply-add peak of one core: independent 8-wide chains.
__attribute__((target("avx2,fma"))) void FmaPeakAvx2(benchmark::State& state) {
  // Each chain waits for its own previous result, so enough of them must overlap to keep the units
  // busy. With a latency of 5 cycles and two units, 10 are needed; 12 cover that and, with the two
  // constants, still fit the 16 vector registers.
  __m256 a0 = _mm256_set1_ps(0), a1 = _mm256_set1_ps(1), a2 = _mm256_set1_ps(2), a3 = _mm256_set1_ps(3);
  __m256 a4 = _mm256_set1_ps(4), a5 = _mm256_set1_ps(5), a6 = _mm256_set1_ps(6), a7 = _mm256_set1_ps(7);
  __m256 a8 = _mm256_set1_ps(8), a9 = _mm256_set1_ps(9), a10 = _mm256_set1_ps(10), a11 = _mm256_set1_ps(11);
  // The step x * 0.999 + 0.001 pulls values towards 1, so the chains stay between 0 and 11 however
  // long the loop runs, without overflow or slow denormals.
  const __m256 m = _mm256_set1_ps(0.999f), c = _mm256_set1_ps(0.001f);
  constexpr int kSteps = 1000;
  for (auto _ : state) {
    for (int s = 0; s < kSteps; ++s) {
      a0 = _mm256_fmadd_ps(a0, m, c);
      a1 = _mm256_fmadd_ps(a1, m, c);
      a2 = _mm256_fmadd_ps(a2, m, c);
      a3 = _mm256_fmadd_ps(a3, m, c);
      a4 = _mm256_fmadd_ps(a4, m, c);
      a5 = _mm256_fmadd_ps(a5, m, c);
      a6 = _mm256_fmadd_ps(a6, m, c);
      a7 = _mm256_fmadd_ps(a7, m, c);
      a8 = _mm256_fmadd_ps(a8, m, c);
      a9 = _mm256_fmadd_ps(a9, m, c);
      a10 = _mm256_fmadd_ps(a10, m, c);
      a11 = _mm256_fmadd_ps(a11, m, c);
    }
  }
  // Folding all twelve chains into one value that is then consumed keeps the compiler from
  // dropping any of them.
  __m256 sum = _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), _mm256_add_ps(a2, a3)),
                             _mm256_add_ps(_mm256_add_ps(a4, a5), _mm256_add_ps(a6, a7)));
  sum = _mm256_add_ps(sum, _mm256_add_ps(_mm256_add_ps(a8, a9), _mm256_add_ps(a10, a11)));
  benchmark::DoNotOptimize(sum);
  // 12 chains of 8 lanes over 1000 steps make 96,000 multiply-adds per iteration.
  state.counters["MAC/s"] =
      benchmark::Counter(12.0 * 8 * kSteps, benchmark::Counter::kIsIterationInvariantRate);
}

// The check sits in a function built for the baseline instruction set, so a processor without
// these instructions skips the benchmark and does not stop on an illegal instruction.
void FmaPeakOneCore(benchmark::State& state) {
  if (!__builtin_cpu_supports("fma") || !__builtin_cpu_supports("avx2")) {
    state.SkipWithError("this processor has no 8-wide fused multiply-add");
    return;
  }
  FmaPeakAvx2(state);
}
BENCHMARK(FmaPeakOneCore);

}  // namespace
