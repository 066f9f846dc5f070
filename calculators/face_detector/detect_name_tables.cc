/*
 * Turns configuration names into small integer codes through three lookup tables. Each map is a
 * static local built on the first call to its function, and the references at the end make that
 * call during static initialisation, so a later call only returns the finished map.
 */
#include "calculators/face_detector/detect_name_tables.h"

namespace varkon {

const std::map<std::string, int>& BoxShapeTable() {
  // The map is handed out as const, so a lookup goes through find or at; operator[] could insert a
  // name and does not compile here.
  static const std::map<std::string, int> table{
      {"original_shape", 0}, {"keypoints_bbox", 1}, {"eyes_ear_bbox", 2}};
  return table;
}

const std::map<std::string, int>& NoFaceStrategyTable() {
  static const std::map<std::string, int> table{
      {"no_crop", 0}, {"center_crop", 1}, {"random_crop", 2}, {"sweep_crop", 3}, {"mix_crop", 4}};
  return table;
}

const std::map<std::string, int>& CropPriorityTable() {
  static const std::map<std::string, int> table{
      {"equal", 0}, {"score_first", 1}, {"area_first", 2}, {"lifetime_first", 3}};
  return table;
}

// Built at load, like the registrations, so that no frame pays for them.
[[maybe_unused]] static const auto& g_box_shape_table = BoxShapeTable();
[[maybe_unused]] static const auto& g_no_face_table = NoFaceStrategyTable();
[[maybe_unused]] static const auto& g_crop_priority_table = CropPriorityTable();

}  // namespace varkon
