// The name tables of the detection calculators: box shapes of the reshape calculator, and the
// no-face strategies and crop priorities of the moving-crop calculator.
#pragma once

#include <map>
#include <string>

namespace varkon {

// "original_shape" 0, "keypoints_bbox" 1, "eyes_ear_bbox" 2.
const std::map<std::string, int>& BoxShapeTable();
// "no_crop" 0, "center_crop" 1, "random_crop" 2, "sweep_crop" 3, "mix_crop" 4.
const std::map<std::string, int>& NoFaceStrategyTable();
// "equal" 0, "score_first" 1, "area_first" 2, "lifetime_first" 3.
const std::map<std::string, int>& CropPriorityTable();

}  // namespace varkon
