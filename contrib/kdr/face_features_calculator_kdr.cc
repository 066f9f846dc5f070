// FaceFeaturesCalculatorKDR: per tracked face of a square NV12 frame, the eye positions,
// blink and smile grades and a smoothed two-class skin tone, from the face-attribute
// library. Which modules run is chosen per frame by "toggle_bits" (1 eyes, 2 blink,
// 4 smile, 8 skin tone); a module that does not run for a face repeats its last record.
//
// Ports: inputs "frame" (nv12, [height, width] with height = width), "shape" ([a, b]:
// normalised y scales by height x a / b; unset means 1), "face_bboxs" (x0 y0 x1 y1 per
// face, normalised), "rip_angle" (2 numbers per face in degrees or 3 in radians; missing
// angles are 0), "tracking_id" (one per face; faces without one are keyed by position
// and their skin tone is not smoothed), "max_faces", "toggle_bits", "skintone_rate"
// (skin tone runs at face visits whose counter is a multiple of it; 0 never runs it),
// "rotated_flag" (0..3: the frame is the boxes' image turned by that many quarter turns
// clockwise); outputs "class_stc", "class_bd_l", "class_bd_r", "class_sd", "eyes"
// (normalised, in the boxes' orientation), "score_stc", "score_bd_l", "score_bd_r",
// "score_sd". Example node:
//   {"tag": "features", "type": "varkon::FaceFeaturesCalculatorKDR",
//    "inputs": {"toggle_bits": 15}}
//
// Life cycle: Open creates the four modules (again after a second Open), Process runs on
// the caller's thread, Close destroys them. Records follow the track id across frames, so
// a face that moves in the box list keeps its own; eyes the eye module vetoed
// (confidence -1) feed no blink, smile or skin-tone run.
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "contrib/kdr/face_module_plan.h"
#include "contrib/kdr/face_orientation.h"
#include "contrib/kdr/kdr_result_to_status.h"
#include "face_attributes/kdr_blink_detection.h"
#include "face_attributes/kdr_config.h"
#include "face_attributes/kdr_eye_detection.h"
#include "face_attributes/kdr_skin_tone.h"
#include "face_attributes/kdr_smile_detection.h"
#include "framework/make_status.h"
#include "logging/log.h"
#include "memory/get_view.h"
#include "memory/memory_view_cpu.h"

namespace varkon {
namespace {

constexpr uint32_t kCounterWrap = 30;
constexpr double kPi = 3.141592653589793;

// Truncated toward zero; NaN gives 0 and values beyond int32 saturate.
int32_t ToInt32(double v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<double>(std::numeric_limits<int32_t>::max())) {
    return std::numeric_limits<int32_t>::max();
  }
  if (v <= static_cast<double>(std::numeric_limits<int32_t>::min())) {
    return std::numeric_limits<int32_t>::min();
  }
  return static_cast<int32_t>(v);
}

// The unsigned 32-bit value of a track id (negative ids wrap).
uint32_t ToTrackId(double v) {
  if (std::isnan(v)) return 0;
  const double clamped = std::fmax(std::fmin(v, 9.2e18), -9.2e18);
  return static_cast<uint32_t>(static_cast<int64_t>(clamped));
}

}  // namespace

class FaceFeaturesCalculatorKDR : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({
    "inputs": {
      "frame": {},
      "shape": [],
      "face_bboxs": [],
      "rip_angle": [],
      "tracking_id": [],
      "max_faces": 10,
      "toggle_bits": 0,
      "skintone_rate": 30,
      "rotated_flag": 0,
    },
    "outputs": {
      "class_stc": [],
      "class_bd_l": [],
      "class_bd_r": [],
      "class_sd": [],
      "eyes": [],
      "score_stc": [],
      "score_bd_l": [],
      "score_bd_r": [],
      "score_sd": [],
    },
    "deferrable": false
  })";

  ~FaceFeaturesCalculatorKDR() override { DestroyModules(); }

  Status Open(Interface* /*interface*/) override {
    DestroyModules();
    kdr_config config{};
    VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_face_detection_get_default_config(&config)));
    VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_skin_tone_predict_create(nullptr, &skin_)));
    VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_blink_detection_create(&config, &blink_)));
    VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_smile_detection_create(&config, &smile_)));
    VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_eye_detection_create(&config, &eye_)));
    counter_ = 0;
    records_.clear();
    return Status();
  }

  Status Close(Interface* /*interface*/) override {
    DestroyModules();
    return Status();
  }

  Status Process(Interface* interface) override;

 private:
  // What each module last gave one face.
  struct Records {
    kdr_skin_tone_result skin{};
    kdr_blink_detection_result blink{};
    kdr_smile_detection_result smile{};
    kdr_eye_detection_result eye{};  // in the frame's orientation
  };
  // A face's records follow its track id, or its position when it has none.
  using Key = std::pair<bool, int64_t>;

  void DestroyModules() {
    kdr_eye_detection_destroy(eye_);
    kdr_blink_detection_destroy(blink_);
    kdr_smile_detection_destroy(smile_);
    kdr_skin_tone_predict_destroy(skin_);
    eye_ = nullptr;
    blink_ = nullptr;
    smile_ = nullptr;
    skin_ = nullptr;
  }

  kdr_skin_tone_classifier_internal_t* skin_ = nullptr;
  kdr_blink_detection_internal_t* blink_ = nullptr;
  kdr_smile_detection_internal_t* smile_ = nullptr;
  kdr_eye_detection_internal_t* eye_ = nullptr;
  std::map<Key, Records> records_;
  uint32_t faces_ = 0;
  uint32_t counter_ = 0;
  kdr_rect rect_{};
};

Status FaceFeaturesCalculatorKDR::Process(Interface* interface) {
  const std::shared_ptr<DataPacket> frame = interface->Get("frame");
  const std::vector<double> shape = interface->Get("shape")->AsList();
  const std::vector<double> boxes = interface->Get("face_bboxs")->AsList();
  const std::vector<double> rip = interface->Get("rip_angle")->AsList();
  const std::vector<double> tracks = interface->Get("tracking_id")->AsList();
  const int32_t max_faces = interface->Get("max_faces")->AsInt();
  const uint32_t toggle = static_cast<uint32_t>(interface->Get("toggle_bits")->AsInt());
  const uint32_t rate = static_cast<uint32_t>(interface->Get("skintone_rate")->AsInt());
  const int32_t rotated = interface->Get("rotated_flag")->AsInt();
  const char* const kOutputs[] = {"class_stc", "class_bd_l", "class_bd_r", "class_sd", "eyes",
                                  "score_stc", "score_bd_l", "score_bd_r", "score_sd"};
  std::vector<double>* out[9];
  for (int i = 0; i < 9; ++i) {
    const std::shared_ptr<DataPacket> packet = interface->Get(kOutputs[i]);
    if (!packet || !packet->list_value) {
      return MakeStatus<StatusCode::kNullPointer>("output {} holds no list", kOutputs[i]);
    }
    out[i] = packet->list_value.get();
  }
  VARKON_LOG(kLogDebug, "the toggle bits: {}", toggle);
  if (toggle == 0) return Status();

  const std::shared_ptr<MemoryObject> object = frame ? frame->GetObject() : nullptr;
  if (!object) return MakeStatus<StatusCode::kNullPointer>("the frame holds no memory object");
  const Shape dims = object->shape;
  // The library's images are at most 65535 pixels wide and high.
  if (dims.size() < 2 || dims[0] == 0 || dims[1] == 0 || dims[0] > 65535 || dims[1] > 65535) {
    return MakeStatus<StatusCode::kCalculatorAborted>("the dimension of frame shape is invalid");
  }
  if (dims[0] != dims[1]) {
    return MakeStatus<StatusCode::kCalculatorAborted>("Only square frame is supported!");
  }
  // The frame is read as a luma plane followed by interleaved chroma.
  if (object->format != MemoryFormat::kNv12) {
    return MakeStatus<StatusCode::kInvalidMemoryFormat>(
        "the frame must be nv12 for the face features, not {}", object->format);
  }
  double y_scale = 1.0;
  if (shape.size() >= 2) {
    y_scale = shape[0] / shape[1];
    if (!std::isfinite(y_scale)) {
      return MakeStatus<StatusCode::kInvalidArguments>("shape [{}, {}] gives no finite y scale",
                                                       shape[0], shape[1]);
    }
  }
  for (std::vector<double>* list : out) list->clear();

  const uint32_t boxed = static_cast<uint32_t>(boxes.size() / 4);
  const uint32_t faces = std::min(boxed, static_cast<uint32_t>(max_faces));
  faces_ = faces;
  VARKON_LOG(kLogDebug, "the number of faces: {}", faces);

  std::vector<Records> current(faces);
  std::vector<Key> keys(faces);
  for (uint32_t i = 0; i < faces; ++i) {
    keys[i] =
        i < tracks.size() ? Key{true, static_cast<int64_t>(ToTrackId(tracks[i]))} : Key{false, i};
    if (auto found = records_.find(keys[i]); found != records_.end()) current[i] = found->second;
  }

  const int32_t w = static_cast<uint16_t>(dims[1]);
  const int32_t h = static_cast<uint16_t>(dims[0]);
  kdr_image image{};
  image.width = w;
  image.height = h;
  image.format = kdr_format_yuv420;
  image.stride = w;
  image.rotation = 0;
  const int64_t size = static_cast<int64_t>(h) * w * 12 / 8;
  if (size > std::numeric_limits<int32_t>::max()) {
    return MakeStatus<StatusCode::kCalculatorAborted>("a {} x {} frame is too large", w, h);
  }
  image.size = static_cast<int32_t>(size);

  const std::shared_ptr<MemoryViewCPU> view =
      getView<MemoryViewCPU>(interface->GetContext(), object);
  if (!view) return MakeStatus<StatusCode::kNullPointer>("the frame has no CPU view");
  const Memory memory = view->Lock(false).value();
  struct Unlocker {
    MemoryViewCPU* view;
    const Memory& memory;
    ~Unlocker() { view->Unlock(memory); }
  } unlocker{view.get(), memory};
  if (memory.size < static_cast<uint64_t>(image.size) || memory.data == nullptr) {
    return MakeStatus<StatusCode::kInternalError>("the frame holds {} bytes, {} x {} needs {}",
                                                  memory.size, w, h, image.size);
  }
  image.data = static_cast<uint8_t*>(memory.data);

  // 2 numbers per face in degrees, else 3 per face in radians.
  const bool degrees = rip.size() == 2 * static_cast<size_t>(boxed);
  const size_t rip_stride = degrees ? 2 : 3;
  for (uint32_t i = 0; i < faces; ++i) {
    Records& r = current[i];
    const double* b = &boxes[4 * static_cast<size_t>(i)];
    const int32_t x0 = ToInt32(w * b[0]), y0 = ToInt32(h * b[1] * y_scale);
    const int32_t x1 = ToInt32(w * b[2]), y1 = ToInt32(h * b[3] * y_scale);
    rect_ = RectInFrame(rotated, w, x0, y0, x1, y1);
    if (toggle & 1) {
      const size_t at = rip_stride * i;
      // The rotation calculator measures roll as the eye module does (image axes, y down);
      // negating it would turn the search away from the eyes and veto them past ~14 degrees.
      const double angle = at < rip.size() ? (degrees ? rip[at] : rip[at] * 180 / kPi) : 0.0;
      VARKON_RETURN_IF_ERROR(
          KdrResultToStatus(kdr_eye_detection_run(eye_, &image, &rect_, ToInt32(angle), &r.eye)));
    }
    // Vetoed eyes would grade whatever lies at the wrong points.
    const FaceModulePlan plan = PlanFaceModules(toggle, r.eye.confidence, counter_, rate);
    if (plan.blink) {
      VARKON_RETURN_IF_ERROR(KdrResultToStatus(
          kdr_blink_detection_run(blink_, &image, &r.eye.left, &r.eye.right, &r.blink)));
    }
    if (plan.smile) {
      VARKON_RETURN_IF_ERROR(KdrResultToStatus(
          kdr_smile_detection_run_in_image(smile_, &image, &r.eye.left, &r.eye.right, &r.smile)));
    }
    if (plan.skin) {
      const uint32_t track = keys[i].first ? static_cast<uint32_t>(keys[i].second) : 0;
      VARKON_RETURN_IF_ERROR(KdrResultToStatus(kdr_skin_tone_predict_run(
          skin_, &image, &r.eye.left, &r.eye.right, keys[i].first ? &track : nullptr, &r.skin)));
    }
    // The stored record stays in the frame's orientation; the output is turned back.
    const kdr_point left = PointInBoxes(rotated, w, r.eye.left);
    const kdr_point right = PointInBoxes(rotated, w, r.eye.right);
    counter_ = counter_ + 1 == kCounterWrap ? 0 : counter_ + 1;

    out[0]->push_back(r.skin.skin_class);
    out[1]->push_back(r.blink.left_closed);
    out[2]->push_back(r.blink.right_closed);
    out[3]->push_back(r.smile.smiling);
    const float fw = static_cast<float>(w), fh = static_cast<float>(h);
    for (float v : {static_cast<float>(left.x) / fw, static_cast<float>(left.y) / fh,
                    static_cast<float>(right.x) / fw, static_cast<float>(right.y) / fh}) {
      out[4]->push_back(static_cast<double>(v));
    }
    out[5]->push_back(static_cast<double>(r.skin.probability0));
    out[5]->push_back(static_cast<double>(r.skin.probability1));
    out[6]->push_back(r.blink.left_score);
    out[7]->push_back(r.blink.right_score);
    out[8]->push_back(r.smile.score);
    VARKON_LOG(kLogDebug, "i:{}, class_stc: {}, class_bd_l: {}, class_bd_r: {}, class_sd: {}", i,
               r.skin.skin_class, r.blink.left_closed, r.blink.right_closed, r.smile.smiling);
    VARKON_LOG(kLogDebug, "left_eye coordinate: ({}, {}), right_eye coordinate: ({}, {})", left.x,
               left.y, right.x, right.y);
    VARKON_LOG(kLogDebug, "score_stc: {}, {}, score_bd_l: {}, score_bd_r: {}, score_sd: {}",
               r.skin.probability0, r.skin.probability1, r.blink.left_score, r.blink.right_score,
               r.smile.score);
    records_[keys[i]] = r;
  }
  // Faces that left the frame let go of their records.
  std::map<Key, Records> kept;
  for (uint32_t i = 0; i < faces; ++i) kept[keys[i]] = current[i];
  records_ = std::move(kept);
  return Status();
}

VARKON_REGISTER_CALCULATOR(FaceFeaturesCalculatorKDR);

}  // namespace varkon
