// The stand-in video processor: its pixels against OpenCV's conversion and bilinear resize of
// the same crop, mirror and background, what it refuses, views keeping their textures, and the
// copy counter that blits leave alone.
#include <gtest/gtest.h>

#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/com/live_objects.h"
#include "platform/d3d11/copy_counter.h"
#include "platform/d3d11/d3d11_objects.h"
#include "platform/d3d11/d3d11_resources.h"
#include "platform/d3d11/d3d11_video.h"

namespace varkon::platform {
namespace {

using Microsoft::WRL::ComPtr;

// Runs the video processor on generated pictures and compares the results with a reference
// computed by OpenCV. Picture, ToNv12 and CropNv12 make the inputs and the reference crops, and
// the fixture's Run drives the full call sequence from enumerator to blit. Bytes then reads the
// output texture's memory directly. The fixture counts live objects before the device is made and
// again after it is released, so a leaked reference fails whichever test caused it.
ComPtr<ID3D11Device> Device() {
  ComPtr<ID3D11Device> device;
  EXPECT_EQ(D3D11CreateDevice(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, nullptr, 0,
                              D3D11_SDK_VERSION, device.GetAddressOf(), nullptr, nullptr),
            S_OK);
  return device;
}

// A smooth picture with texture in it, as BGRA.
cv::Mat Picture(int w, int h) {
  cv::Mat bgr(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Blue rises with x and green with y, so a shifted or flipped result shows. At w = 1920 the
      // last column gives 1919 * 255 / 1920 = 254, and the sine keeps red within 68 to 188, so no
      // channel overflows a byte.
      bgr.at<cv::Vec3b>(y, x) = {static_cast<uint8_t>(x * 255 / w),
                                 static_cast<uint8_t>(y * 255 / h),
                                 static_cast<uint8_t>(128 + 60 * std::sin(x / 23.0 + y / 17.0))};
    }
  }
  cv::Mat bgra;
  cv::cvtColor(bgr, bgra, cv::COLOR_BGR2BGRA);
  return bgra;
}

// OpenCV writes I420, with separate U and V planes, while NV12 wants the two interleaved after the
// luma. Width and height must be even.
cv::Mat ToNv12(const cv::Mat& bgra) {
  // One full plane plus half as many rows of chroma: 1080 picture rows become 1620 matrix rows.
  cv::Mat i420, nv12(bgra.rows * 3 / 2, bgra.cols, CV_8UC1);
  cv::cvtColor(bgra, i420, cv::COLOR_BGRA2YUV_I420);
  // Luma is laid out alike in both formats and is copied as it is.
  i420.rowRange(0, bgra.rows).copyTo(nv12.rowRange(0, bgra.rows));
  // Bytes in one chroma plane, since each is halved both ways: 1920 * 1080 / 4 = 518400.
  const int quarter = bgra.rows * bgra.cols / 4;
  // V follows U directly in the continuous matrix, so u[quarter + i] below is the V sample that
  // belongs to u[i].
  const uint8_t* u = i420.ptr(bgra.rows);
  uint8_t* uv = nv12.ptr(bgra.rows);
  for (int i = 0; i < quarter; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = u[quarter + i];
  }
  return nv12;
}

// The NV12 region (x, y, w, h) at even coordinates as a packed NV12 picture.
cv::Mat CropNv12(const cv::Mat& nv12, cv::Rect r) {
  // Recovers the picture height from the matrix height: 1620 * 2 / 3 = 1080.
  const int rows = nv12.rows * 2 / 3;
  cv::Mat out(r.height * 3 / 2, r.width, CV_8UC1);
  nv12(r).copyTo(out.rowRange(0, r.height));
  // Seen as two channels, a 1920-byte row becomes 960 UV pairs, so a crop cannot split a pair.
  cv::Mat pairs = nv12.rowRange(rows, nv12.rows).reshape(2);
  // This header shares memory with out. The copy below matches its size and type, so it writes in
  // place instead of allocating.
  cv::Mat out_pairs = out.rowRange(r.height, out.rows).reshape(2);
  // Chroma has half the resolution in both directions: the crop at (100, 50) of 640x360 reads
  // pairs at (50, 25), 320x180.
  pairs(cv::Rect(r.x / 2, r.y / 2, r.width / 2, r.height / 2)).copyTo(out_pairs);
  return out;
}

// Supplies a fresh device with its video interfaces per test, plus helpers to make textures, run
// one blit and read pixels back.
class VideoProcessorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the device exists, so the device itself is part of what has to be gone at the
    // end.
    live_ = LiveObjectsTotal();
    device_ = Device();
    ASSERT_EQ(device_.As(&video_), S_OK);
    ComPtr<ID3D11DeviceContext> context;
    device_->GetImmediateContext(context.GetAddressOf());
    // The query asks for the later context interface because Run sets the mirror, which the first
    // one lacks.
    ASSERT_EQ(context.As(&video_context_), S_OK);
  }
  void TearDown() override {
    // The three members must let go before the count, or they would show up as leaks. Pointers
    // local to a test body are gone by now.
    video_context_.Reset();
    video_.Reset();
    device_.Reset();
    EXPECT_EQ(LiveObjectsTotal(), live_) << "stand-in objects leaked";
  }

  // A null pixels pointer creates the texture without initial data, as used for outputs and for
  // tests where content does not matter.
  ComPtr<ID3D11Texture2D> Texture(int w, int h, DXGI_FORMAT format, const cv::Mat* pixels) {
    D3D11_TEXTURE2D_DESC d = {};
    d.Width = w;
    d.Height = h;
    d.MipLevels = 1;
    d.ArraySize = 1;
    d.Format = format;
    d.SampleDesc = {1, 0};
    d.BindFlags = D3D11_BIND_RENDER_TARGET;
    D3D11_SUBRESOURCE_DATA data = {};
    // The step is the source's bytes per row, 7680 for a 1920-wide BGRA picture. For NV12 both
    // planes lie in one matrix, so a single pointer and pitch describe them.
    if (pixels != nullptr) data = {pixels->data, static_cast<UINT>(pixels->step[0]), 0};
    ComPtr<ID3D11Texture2D> texture;
    EXPECT_EQ(device_->CreateTexture2D(&d, pixels ? &data : nullptr, texture.GetAddressOf()),
              S_OK);
    return texture;
  }
  // For NV12 the caller passes rows that include the chroma, 270 for a picture 180 high. The row
  // pitch skips padding, and the clone stays valid after the texture is released.
  static cv::Mat Bytes(ID3D11Texture2D* texture, int rows, int cols, int type) {
    D3D11ResourceBase* own = AsStandInD3D11Resource(texture);
    return cv::Mat(rows, cols, type, own->memory()->data(), own->memory()->shape().row_pitch)
        .clone();
  }

  // Filled by position in the tests, so the field order matters: source and its switch,
  // destination and its switch, then the mirror.
  struct Blit {
    RECT source;
    bool source_on;
    RECT dest;
    bool dest_on;
    bool mirror;
  };
  // Builds a new processor per call, so no settings carry over from one blit to the next. Setup
  // steps are expected to succeed, while the blit's own result is returned for the caller to
  // judge.
  HRESULT Run(ID3D11Texture2D* in, ID3D11Texture2D* out, const Blit& b) {
    D3D11_TEXTURE2D_DESC di, dout;
    in->GetDesc(&di);
    out->GetDesc(&dout);
    // The sizes are read from the textures, so the description fits whatever pair is passed in.
    const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = {
        D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {1, 1}, di.Width, di.Height, {1, 1}, dout.Width,
        dout.Height, D3D11_VIDEO_USAGE_PLAYBACK_NORMAL};
    ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
    EXPECT_EQ(video_->CreateVideoProcessorEnumerator(&content, enumerator.GetAddressOf()), S_OK);
    ComPtr<ID3D11VideoProcessor> processor;
    EXPECT_EQ(video_->CreateVideoProcessor(enumerator.Get(), 0, processor.GetAddressOf()), S_OK);
    // Zero-filling sets FourCC, mip and slice to the values creation demands, leaving the
    // dimension to be filled in.
    D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc = {};
    in_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
    D3D11_VIDEO_PROCESSOR_OUTPUT_VIEW_DESC out_desc = {};
    out_desc.ViewDimension = D3D11_VPOV_DIMENSION_TEXTURE2D;
    ComPtr<ID3D11VideoProcessorInputView> in_view;
    ComPtr<ID3D11VideoProcessorOutputView> out_view;
    EXPECT_EQ(video_->CreateVideoProcessorInputView(in, enumerator.Get(), &in_desc,
                                                    in_view.GetAddressOf()),
              S_OK);
    EXPECT_EQ(video_->CreateVideoProcessorOutputView(out, enumerator.Get(), &out_desc,
                                                     out_view.GetAddressOf()),
              S_OK);
    video_context_->VideoProcessorSetStreamAutoProcessingMode(processor.Get(), 0, FALSE);
    // The rectangle's address is never null here, so the switch alone decides whether the crop
    // applies.
    video_context_->VideoProcessorSetStreamSourceRect(processor.Get(), 0, b.source_on, &b.source);
    video_context_->VideoProcessorSetStreamDestRect(processor.Get(), 0, b.dest_on, &b.dest);
    // Mirroring stays enabled and b.mirror feeds the horizontal direction, so the unmirrored cases
    // also cover an enabled mirror with no flip.
    video_context_->VideoProcessorSetStreamMirror(processor.Get(), 0, TRUE, b.mirror, FALSE);
    // Past and future frame counts must be 0, which the initialiser provides.
    D3D11_VIDEO_PROCESSOR_STREAM stream = {};
    stream.Enable = TRUE;
    stream.pInputSurface = in_view.Get();
    return video_context_->VideoProcessorBlt(processor.Get(), out_view.Get(), 0, 1, &stream);
  }

  ComPtr<ID3D11Device> device_;
  ComPtr<ID3D11VideoDevice> video_;
  ComPtr<ID3D11VideoContext1> video_context_;

 private:
  int64_t live_ = 0;
};

// Gives the largest difference in any channel of any pixel, so one bad sample is enough to fail a
// comparison.
int MaxDifference(const cv::Mat& a, const cv::Mat& b) {
  double m = 0;
  cv::Mat difference;
  cv::absdiff(a, b, difference);
  // minMaxLoc with a location-free call still wants plain values, so the channels are spread out
  // into one.
  cv::minMaxLoc(difference.reshape(1), nullptr, &m);
  return static_cast<int>(m);
}

// Crosses the input and output formats with cropping, scaling both ways and mirroring, using the
// same source picture throughout.
TEST_F(VideoProcessorTest, CropScaleAndConvertMatchOpencvOfTheSameCrop) {
  const cv::Mat picture = Picture(1920, 1080);
  const cv::Mat nv12 = ToNv12(picture);
  cv::Mat rgba;
  cv::cvtColor(picture, rgba, cv::COLOR_BGRA2RGBA);
  const struct {
    const char* name;
    DXGI_FORMAT in_format;
    const cv::Mat* in;
    DXGI_FORMAT out_format;
    cv::Rect crop;  // whole frame when empty
    cv::Size out;
    bool mirror;
    int conversion;  // of the crop before the resize, -1 none
  } cases[] = {
      {"nv12 to bgra, crop and up", DXGI_FORMAT_NV12, &nv12, DXGI_FORMAT_B8G8R8A8_UNORM,
       {100, 50, 640, 360}, {1280, 720}, false, cv::COLOR_YUV2BGRA_NV12},
      {"nv12 to bgra, whole and down", DXGI_FORMAT_NV12, &nv12, DXGI_FORMAT_B8G8R8A8_UNORM, {},
       {1280, 720}, false, cv::COLOR_YUV2BGRA_NV12},
      {"nv12 to rgba, mirrored", DXGI_FORMAT_NV12, &nv12, DXGI_FORMAT_R8G8B8A8_UNORM,
       {0, 0, 960, 540}, {640, 360}, true, cv::COLOR_YUV2RGBA_NV12},
      {"bgra to rgba", DXGI_FORMAT_B8G8R8A8_UNORM, &picture, DXGI_FORMAT_R8G8B8A8_UNORM,
       {10, 20, 1000, 700}, {500, 350}, false, cv::COLOR_BGRA2RGBA},
      {"rgba to bgra, same size", DXGI_FORMAT_R8G8B8A8_UNORM, &rgba, DXGI_FORMAT_B8G8R8A8_UNORM,
       {}, {1920, 1080}, false, cv::COLOR_RGBA2BGRA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ComPtr<ID3D11Texture2D> in = Texture(1920, 1080, c.in_format, c.in);
    ComPtr<ID3D11Texture2D> out = Texture(c.out.width, c.out.height, c.out_format, nullptr);
    // An empty rectangle has area 0 and stands for the whole frame, which also leaves the source
    // rectangle switched off.
    const bool cropped = c.crop.area() > 0;
    // cv::Rect holds a size and RECT holds exclusive edges: {100, 50, 640, 360} becomes {100, 50,
    // 740, 410}.
    const RECT source = {c.crop.x, c.crop.y, c.crop.x + c.crop.width, c.crop.y + c.crop.height};
    ASSERT_EQ(Run(in.Get(), out.Get(), {source, cropped, {}, false, c.mirror}), S_OK);
    const cv::Rect region = cropped ? c.crop : cv::Rect(0, 0, 1920, 1080);
    // NV12 needs its own crop because one rectangle cannot cover luma and chroma; packed formats
    // take the region directly.
    const cv::Mat crop =
        c.in_format == DXGI_FORMAT_NV12 ? CropNv12(*c.in, region) : (*c.in)(region).clone();
    cv::Mat converted, expected;
    // The reference crops first, then converts, resizes and flips. Cropping before the resize
    // keeps pixels outside the crop from blending into its edges.
    cv::cvtColor(crop, converted, c.conversion);
    cv::resize(converted, expected, c.out, 0, 0, cv::INTER_LINEAR);
    if (c.mirror) cv::flip(expected, expected, 1);
    const cv::Mat got = Bytes(out.Get(), c.out.height, c.out.width, CV_8UC4);
    // Up to 2 levels per channel are allowed for rounding; alpha is compared along with the
    // colours.
    EXPECT_LE(MaxDifference(got, expected), 2);
  }
}

// With NV12 on both sides the planes can be compared separately, without a colour conversion
// between them.
TEST_F(VideoProcessorTest, Nv12OutputScalesItsPlanesAndFillsOutsideTheDestinationBlack) {
  const cv::Mat nv12 = ToNv12(Picture(640, 360));
  ComPtr<ID3D11Texture2D> in = Texture(640, 360, DXGI_FORMAT_NV12, &nv12);
  ComPtr<ID3D11Texture2D> out = Texture(320, 180, DXGI_FORMAT_NV12, nullptr);
  // The left half of the output receives the whole input.
  ASSERT_EQ(Run(in.Get(), out.Get(), {{}, false, {0, 0, 160, 180}, true, false}), S_OK);
  // 180 luma rows and 90 chroma rows make the 270 rows read here.
  const cv::Mat got = Bytes(out.Get(), 270, 320, CV_8UC1);
  cv::Mat luma;
  // The destination is 160x180, so the width shrinks by four and the height by two; the picture's
  // proportions are not preserved.
  cv::resize(nv12.rowRange(0, 360), luma, {160, 180}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(MaxDifference(got(cv::Rect(0, 0, 160, 180)), luma), 2);
  cv::Mat chroma;
  // The 180 chroma rows of 160 pairs shrink to 90 rows of 80 pairs. Two channels keep U from being
  // blended with V.
  cv::resize(nv12.rowRange(360, 540).reshape(2), chroma, {80, 90}, 0, 0, cv::INTER_LINEAR);
  EXPECT_LE(MaxDifference(got(cv::Rect(0, 180, 160, 90)).reshape(2), chroma), 3);
  // Black in limited-range YUV is luma 16 with both chroma samples at 128, not zero bytes. This
  // checks the right half, outside the destination.
  EXPECT_EQ(cv::countNonZero(got(cv::Rect(160, 0, 160, 180)) != 16), 0);
  EXPECT_EQ(cv::countNonZero(got(cv::Rect(160, 180, 160, 90)) != 128), 0);
}

// Covers refusals at four stages: the content description, the rate conversion index, the texture
// format, and finally the blit.
TEST_F(VideoProcessorTest, RefusesWhatItCannotProcess) {
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = {
      D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {1, 1}, 64, 64, {1, 1}, 32, 32,
      D3D11_VIDEO_USAGE_PLAYBACK_NORMAL};
  D3D11_VIDEO_PROCESSOR_CONTENT_DESC empty = content;
  // One zero size is enough to make an otherwise good description invalid.
  empty.OutputWidth = 0;
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  EXPECT_EQ(video_->CreateVideoProcessorEnumerator(&empty, enumerator.GetAddressOf()),
            E_INVALIDARG);
  // The failed call left the pointer null, so it can be filled now with the valid description used
  // by the later steps.
  ASSERT_EQ(video_->CreateVideoProcessorEnumerator(&content, enumerator.GetAddressOf()), S_OK);
  ComPtr<ID3D11VideoProcessor> processor;
  EXPECT_EQ(video_->CreateVideoProcessor(enumerator.Get(), 1, processor.GetAddressOf()),
            E_INVALIDARG);
  ComPtr<ID3D11Texture2D> float_texture = Texture(64, 64, DXGI_FORMAT_R32_FLOAT, nullptr);
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc = {};
  in_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11VideoProcessorInputView> view;
  // The view description is valid, so the float format is what gets refused.
  EXPECT_EQ(video_->CreateVideoProcessorInputView(float_texture.Get(), enumerator.Get(), &in_desc,
                                                  view.GetAddressOf()),
            E_INVALIDARG);
  // A source rectangle wholly outside the frame is empty.
  ComPtr<ID3D11Texture2D> in = Texture(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  ComPtr<ID3D11Texture2D> out = Texture(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  // Nothing of 100..200 overlaps the 64x64 input. Setters return no status, so the error first
  // appears in the blit's result.
  EXPECT_EQ(Run(in.Get(), out.Get(), {{100, 100, 200, 200}, true, {}, false, false}),
            E_INVALIDARG);
}

// Checks texture lifetime through the live-object count first, then that a blit leaves the copy
// counter alone.
TEST_F(VideoProcessorTest, ViewsHoldTheirTexturesAndBlitsAreNoCopies) {
  ComPtr<ID3D11Texture2D> in = Texture(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  ComPtr<ID3D11Texture2D> out = Texture(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  const D3D11_VIDEO_PROCESSOR_CONTENT_DESC content = {
      D3D11_VIDEO_FRAME_FORMAT_PROGRESSIVE, {1, 1}, 64, 64, {1, 1}, 32, 32,
      D3D11_VIDEO_USAGE_PLAYBACK_NORMAL};
  ComPtr<ID3D11VideoProcessorEnumerator> enumerator;
  ASSERT_EQ(video_->CreateVideoProcessorEnumerator(&content, enumerator.GetAddressOf()), S_OK);
  D3D11_VIDEO_PROCESSOR_INPUT_VIEW_DESC in_desc = {};
  in_desc.ViewDimension = D3D11_VPIV_DIMENSION_TEXTURE2D;
  ComPtr<ID3D11VideoProcessorInputView> view;
  ASSERT_EQ(video_->CreateVideoProcessorInputView(in.Get(), enumerator.Get(), &in_desc,
                                                  view.GetAddressOf()),
            S_OK);
  // Measured while both textures and the view exist, as the baseline for the two releases that
  // follow.
  const int64_t textures = LiveObjects("ID3D11Texture2D");
  in.Reset();
  EXPECT_EQ(LiveObjects("ID3D11Texture2D"), textures) << "the view keeps its texture";
  view.Reset();
  // Dropping the view gives up the last reference to the input, so exactly one texture disappears.
  EXPECT_EQ(LiveObjects("ID3D11Texture2D"), textures - 1);

  in = Texture(64, 64, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  // Read just before the blit, so that earlier activity cannot affect the comparison.
  const int64_t copies = D3D11CopyCount();
  ASSERT_EQ(Run(in.Get(), out.Get(), {{}, false, {}, false, false}), S_OK);
  EXPECT_EQ(D3D11CopyCount(), copies);
  ComPtr<ID3D11DeviceContext> context;
  device_->GetImmediateContext(context.GetAddressOf());
  ComPtr<ID3D11Texture2D> twin = Texture(32, 32, DXGI_FORMAT_B8G8R8A8_UNORM, nullptr);
  // A real copy has to raise the counter by one; without this step, a counter that never moved
  // would also pass the check above.
  context->CopyResource(twin.Get(), out.Get());
  EXPECT_EQ(D3D11CopyCount(), copies + 1);
}

}  // namespace
}  // namespace varkon::platform
