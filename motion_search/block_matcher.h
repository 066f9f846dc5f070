// BlockMatcher: the 16 x 16 template of one tracked object, found again in later grey
// frames by a diamond search inside a search box.
#pragma once

#include <cstdint>
#include <vector>

namespace varkon {

// Displacement from the centre of the search box and the matched window, normalised to
// the image; all 0 when the search failed.
struct BlockMatchResult {
  double displacement_x = 0;
  double displacement_y = 0;
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

class BlockMatcher {
 public:
  // patch: 256 bytes, 16 rows of 16 grey pixels. The scales are region pixels per image
  // pixel; the cost must stay below variance * (search_threshold / 1296) for a match.
  BlockMatcher(const uint8_t* patch, double horizontal_scale, double vertical_scale,
               int32_t search_threshold, int32_t feature_type);
  BlockMatcher(BlockMatcher&&) = default;
  BlockMatcher& operator=(BlockMatcher&&) = default;
  BlockMatcher(const BlockMatcher&) = delete;
  BlockMatcher& operator=(const BlockMatcher&) = delete;

  // image: continuous 8-bit grey, width x height; box: left, top, width, height,
  // normalised, positive extent.
  BlockMatchResult Search(const uint8_t* image, int32_t width, int32_t height, const double box[4]);

  bool lost() const { return lost_; }
  int64_t threshold() const { return threshold_; }
  const std::vector<uint8_t>& templ() const { return template_; }

 private:
  std::vector<uint8_t> template_;
  std::vector<uint8_t> region_;
  std::vector<uint8_t> codes_;
  double horizontal_scale_;
  double vertical_scale_;
  int64_t threshold_ = 0;
  bool lost_ = false;
  int32_t feature_type_;
};

}  // namespace varkon
