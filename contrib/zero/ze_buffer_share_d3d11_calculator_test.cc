// The Direct3D 11 share: a host texture imported into Level Zero once and found shared on
// later frames, the import cache emptied below frame 5 without pulling images from under live
// views, a Level Zero frame copied once into its bound texture (also one taller than the
// frame), and the frames and textures it refuses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

#include "calculators/zero/testing/ze_calculator_test.h"
#include "level_zero/ze_api.h"
#include "memory/get_view.h"
#include "memory/memory_view_d3d11.h"
#include "memory/memory_view_l0.h"
#include "platform/com/live_objects.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/wrl/client.h"

namespace varkon::testing {
namespace {

using Microsoft::WRL::ComPtr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

constexpr UINT kShareable = D3D11_RESOURCE_MISC_SHARED | D3D11_RESOURCE_MISC_SHARED_NTHANDLE;
constexpr const char* kShared = "Share the frame between L0 and D3D11";

class ZeBufferShareD3D11Test : public ZeCalculatorTest {
 protected:
  void OpenShare() {
    Reset();
    Create("varkon::ZeBufferShareD3D11Calculator");
    ASSERT_TRUE(Open().ok());
  }
  ComPtr<ID3D11Texture2D> Texture(UINT width, UINT height, DXGI_FORMAT format, UINT misc,
                                  const cv::Mat* content = nullptr) {
    ID3D11Device* device = context_.GetDeviceHandle(DeviceType::kD3d11).value().d3d11_device;
    const D3D11_TEXTURE2D_DESC desc = {width, height, 1, 1, format, {1, 0}, D3D11_USAGE_DEFAULT,
                                       D3D11_BIND_SHADER_RESOURCE | D3D11_BIND_RENDER_TARGET, 0,
                                       misc};
    D3D11_SUBRESOURCE_DATA data = {};
    if (content != nullptr) data = {content->data, static_cast<UINT>(content->step[0]), 0};
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device->CreateTexture2D(&desc, content ? &data : nullptr, texture.GetAddressOf()),
              S_OK);
    return texture;
  }
  // Binds the texture to the frame's Direct3D 11 view as a host does.
  void Bind(const std::shared_ptr<MemoryObject>& frame, ID3D11Texture2D* texture) {
    frame->skip_allocate[static_cast<size_t>(DeviceType::kD3d11)] = true;
    const auto view = getView<MemoryViewD3D11>(&context_, frame);
    ASSERT_NE(view, nullptr);
    InjectInfo info;
    info.type = typeid(ID3D11Resource*);
    Memory memory;
    memory.data = static_cast<ID3D11Resource*>(texture);
    memory.inject = &info;
    ASSERT_TRUE(view->Inject(memory, DeviceType::kD3d11).ok());
    ASSERT_TRUE(view->MarkAsNew().ok());
  }
  std::shared_ptr<MemoryObject> BoundFrame(ID3D11Texture2D* texture, Shape shape) {
    auto frame = MakeFrame(std::move(shape), MemoryFormat::kNv12);
    Bind(frame, texture);
    return frame;
  }
  Status Share(const std::shared_ptr<MemoryObject>& frame, double frame_id) {
    SetMemory("frame", frame);
    SetNumber("frame_id", frame_id);
    return Run();
  }
  // The frame's bytes as its Level Zero view holds them.
  cv::Mat ReadL0(const std::shared_ptr<MemoryObject>& frame) {
    cv::Mat bytes(static_cast<int>(frame->shape[0] * 3 / 2), static_cast<int>(frame->shape[1]),
                  CV_8UC1);
    Memory host;
    host.data = bytes.data;
    host.size = bytes.total();
    EXPECT_TRUE(getView<MemoryViewL0>(&context_, frame)->download(host).ok());
    return bytes;
  }
  static int64_t Handles() { return platform::CreatedObjects("HANDLE"); }
};

TEST_F(ZeBufferShareD3D11Test, ATextureArrivingFirstIsImportedOnceAndThenFoundShared) {
  OpenShare();
  const cv::Mat planes = RandomMat(1620, 1920, CV_8UC1, 31);
  ComPtr<ID3D11Texture2D> texture = Texture(1920, 1080, DXGI_FORMAT_NV12, kShareable, &planes);
  const auto frame = BoundFrame(texture.Get(), {1080, 1920});
  ASSERT_TRUE(Share(frame, 1).ok());
  EXPECT_THAT(log_.Matching(kShared), SizeIs(1));
  const auto l0 = getView<MemoryViewL0>(&context_, frame);
  EXPECT_TRUE(l0->IsSharedWith(DeviceType::kD3d11));
  EXPECT_NE(l0->GetPlaneImage(0), nullptr);
  EXPECT_NE(l0->GetPlaneImage(1), nullptr);
  EXPECT_TRUE(SameMat(ReadL0(frame), planes));
  // Same views: nothing to do.
  const int64_t handles = Handles();
  ASSERT_TRUE(Share(frame, 2).ok());
  EXPECT_THAT(log_.Matching(kShared), SizeIs(1));
  EXPECT_EQ(Handles(), handles);
  EXPECT_EQ(Port("frame").GetObject(), frame);
}

TEST_F(ZeBufferShareD3D11Test, FramesBelowFiveEmptyTheCacheAndLaterFramesReuseIt) {
  OpenShare();
  const cv::Mat planes = RandomMat(96, 64, CV_8UC1, 32);
  ComPtr<ID3D11Texture2D> texture = Texture(64, 64, DXGI_FORMAT_NV12, kShareable, &planes);
  // Frames that carry the same texture in views of their own, all kept alive.
  const auto first = BoundFrame(texture.Get(), {64, 64});
  const auto second = BoundFrame(texture.Get(), {64, 64});
  const auto third = BoundFrame(texture.Get(), {64, 64});
  const auto fourth = BoundFrame(texture.Get(), {64, 64});
  const struct {
    const std::shared_ptr<MemoryObject>* frame;
    double frame_id;
    int64_t new_handles;  // NT handles made for an import
  } steps[] = {{&first, 5, 1}, {&second, 5, 0}, {&third, 3, 1}, {&fourth, 5, 0}};
  for (const auto& step : steps) {
    SCOPED_TRACE(step.frame_id);
    const int64_t handles = Handles();
    ASSERT_TRUE(Share(*step.frame, step.frame_id).ok());
    EXPECT_EQ(Handles() - handles, step.new_handles);
  }
  // The cache was emptied under the first two frames' views: their imports live on with them.
  for (const auto* frame : {&first, &second, &third, &fourth}) {
    EXPECT_TRUE(SameMat(ReadL0(*frame), planes));
  }
}

TEST_F(ZeBufferShareD3D11Test, ALevelZeroFrameIsCopiedOnceIntoItsTextureAndThenLivesThere) {
  const struct {
    const char* what;
    UINT texture_height;
  } cases[] = {{"same height", 1080}, {"texture taller than the frame", 1088}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    OpenShare();
    const cv::Mat planes = RandomMat(1620, 1920, CV_8UC1, 33);
    const auto frame = Nv12Frame(planes);
    ASSERT_NE(getView<MemoryViewL0>(&context_, frame)->GetNativeHandle(), nullptr);
    ComPtr<ID3D11Texture2D> texture =
        Texture(1920, c.texture_height, DXGI_FORMAT_NV12, kShareable);
    Bind(frame, texture.Get());
    ASSERT_TRUE(getView<MemoryViewL0>(&context_, frame)->MarkAsNew().ok());
    ASSERT_TRUE(Share(frame, 1).ok());
    // The texture holds the frame: luma at the top, chroma after all of the texture's rows.
    const platform::D3D11ResourceBase* own = platform::AsStandInD3D11Resource(texture.Get());
    const uint8_t* bytes = own->memory()->data();
    EXPECT_EQ(std::memcmp(bytes, planes.data, 1920 * 1080), 0) << "luma";
    EXPECT_EQ(std::memcmp(bytes + 1920 * c.texture_height, planes.ptr(1080), 1920 * 540), 0)
        << "chroma";
    const auto l0 = getView<MemoryViewL0>(&context_, frame);
    EXPECT_TRUE(l0->IsSharedWith(DeviceType::kD3d11));
    EXPECT_TRUE(getView<MemoryViewD3D11>(&context_, frame)->IsSharedWith(DeviceType::kL0));
    // Later frames find the views shared and copy nothing.
    ASSERT_TRUE(Share(frame, 2).ok());
    EXPECT_THAT(log_.Matching(kShared), SizeIs(1));
    log_.Clear();
  }
}

TEST_F(ZeBufferShareD3D11Test, RefusesFramesAndTexturesItCannotShare) {
  const struct {
    const char* message;
    Shape frame;
    UINT texture_height;
    UINT misc;
  } cases[] = {
      {"Texture doesn't support sharing with L0", {1080, 1920}, 1080, 0},
      {"Declared l0 image size is bigger than NThandle resource", {1088, 1920}, 1080, kShareable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    OpenShare();
    log_.Clear();
    const auto frame = MakeFrame(c.frame, MemoryFormat::kNv12);
    ASSERT_NE(getView<MemoryViewL0>(&context_, frame)->GetNativeHandle(), nullptr);
    ComPtr<ID3D11Texture2D> texture = Texture(1920, c.texture_height, DXGI_FORMAT_NV12, c.misc);
    Bind(frame, texture.Get());
    EXPECT_EQ(Share(frame, 1).code(), -6);
    EXPECT_THAT(log_.Matching(c.message), Not(IsEmpty()));
    EXPECT_FALSE(getView<MemoryViewL0>(&context_, frame)->IsSharedWith(DeviceType::kD3d11));
  }
  // A Level Zero frame with no texture bound (a host-memory frame) passes on unshared.
  OpenShare();
  const auto host_frame = Nv12Frame(RandomMat(96, 64, CV_8UC1, 34));
  ASSERT_NE(getView<MemoryViewL0>(&context_, host_frame)->GetNativeHandle(), nullptr);
  EXPECT_TRUE(Share(host_frame, 1).ok());
  EXPECT_FALSE(getView<MemoryViewL0>(&context_, host_frame)->IsSharedWith(DeviceType::kD3d11));

  OpenShare();
  log_.Clear();
  EXPECT_EQ(Share(MakeFrame({2, 64, 64}, MemoryFormat::kRgba), 1).code(), -6);
  EXPECT_THAT(log_.Matching("Memory should have dimension of 2"), Not(IsEmpty()));
  EXPECT_EQ(Share(nullptr, 1).code(), -9);
  EXPECT_THAT(log_.Matching("Can't get memory!"), Not(IsEmpty()));
}

}  // namespace
}  // namespace varkon::testing
