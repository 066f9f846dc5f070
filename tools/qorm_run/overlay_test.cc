#include "tools/qorm_run/overlay.h"

#include <gtest/gtest.h>

#include <opencv2/core.hpp>

namespace varkon::host {
namespace {

using Colour = cv::Vec3b;

// Each result lands where its units put it on a 200x100 picture.
TEST(OverlayTest, ResultsAreDrawnWhereTheirUnitsPutThem) {
  struct Case {
    const char* what;
    FrameResults results;
    cv::Point at;  // a pixel the drawing covers
    Colour colour;
  };
  const Colour green(0, 255, 0), red(0, 0, 255), yellow(0, 255, 255), magenta(255, 0, 255);
  const Case cases[] = {
      {"box edge, normalised", {{0.25, 0.5, 0.75, 0.9}, {1}, {}, {}, {}}, {100, 50}, green},
      {"keypoint, normalised", {{}, {}, {0.5, 0.2}, {}, {}}, {100, 20}, red},
      {"face crop, x y w h in pixels", {{}, {}, {}, {10, 20, 30, 40}, {}}, {10, 40}, yellow},
      {"framing crop, ratios", {{}, {}, {}, {}, {0.1, 0.1, 0.9, 0.9}}, {20, 50}, magenta},
  };
  for (const Case& c : cases) {
    cv::Mat picture(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
    DrawResults(c.results, &picture);
    EXPECT_EQ(picture.at<Colour>(c.at), c.colour) << c.what;
  }
}

TEST(OverlayTest, BrokenListsDrawWholeEntriesOnlyAndNothingEscapes) {
  cv::Mat picture(100, 200, CV_8UC3, cv::Scalar(0, 0, 0));
  FrameResults results;
  results.boxes = {0.1, 0.1, 0.2};         // not a whole box
  results.keypoints = {0.5};                // not a whole point
  results.face_crop = {1e300, -1e300, 5};   // not four values
  results.framing_crop = {NAN, 0, 1e308, 1};
  DrawResults(results, &picture);
  // Only the framing crop is whole; its non-finite corner reads as 0.
  EXPECT_EQ(picture.at<Colour>(cv::Point(0, 50)), Colour(255, 0, 255));
  EXPECT_EQ(picture.at<Colour>(cv::Point(20, 10)), Colour(0, 0, 0));
}

}  // namespace
}  // namespace varkon::host
