/*
 * Registers a calculator that counts frames and lets a test decide when and how its Open and
 * Process end. Test and calculator meet in one process-wide Steering, whose mutex guards the
 * fields and whose `changed` wakes the waiters. A test sets a hold flag, waits for the matching
 * in_ flag, acts while the calculator is stopped, then clears the hold.
 */
#include "shared/dllpack/steered_calculator_test_support.h"

#include <memory>
#include <stdexcept>

#include "calculators/calculator_base.h"
#include "calculators/calculator_registry.h"
#include "framework/make_status.h"

namespace varkon {

using testing::Steering;

class HolderTestSteeredCalculator : public CalculatorBase {
 public:
  static constexpr const char* kContract = R"({"inputs": {}, "outputs": {"frames": 0}})";

  HolderTestSteeredCalculator() {
    std::lock_guard<std::mutex> lock(Steering::Get().mutex);
    ++Steering::Get().live;
    ++Steering::Get().created;
  }
  ~HolderTestSteeredCalculator() override {
    std::lock_guard<std::mutex> lock(Steering::Get().mutex);
    --Steering::Get().live;
  }

  Status Open(Interface* interface) override {
    frames_ = interface->Get("frames");
    Steering& steering = Steering::Get();
    std::unique_lock<std::mutex> lock(steering.mutex);
    steering.open_thread = std::this_thread::get_id();
    steering.in_open = true;
    steering.changed.notify_all();
    // The wait gives up the mutex only while hold_open is set. Without the hold, in_open goes true
    // and false under one lock, and a WaitFor on it would not see it.
    steering.changed.wait(lock, [&] { return !steering.hold_open; });
    steering.in_open = false;
    // With failing_opens at 2, two Opens fail and the third succeeds.
    if (steering.failing_opens > 0) {
      --steering.failing_opens;
      return MakeStatus<StatusCode::kCalculatorInitFailed>("steered open fails");
    }
    return Status();
  }

  Status Process(Interface* /*interface*/) override {
    Steering& steering = Steering::Get();
    std::unique_lock<std::mutex> lock(steering.mutex);
    steering.in_frame = true;
    steering.changed.notify_all();
    steering.changed.wait(lock, [&] { return !steering.hold_frame; });
    steering.in_frame = false;
    if (steering.throw_frames) throw std::runtime_error("steered frame throws");
    if (steering.fail_frames)
      return MakeStatus<StatusCode::kCalculatorAborted>("steered frame fails");
    if (frames_ && frames_->number_value) *frames_->number_value += 1;
    return Status();
  }

 private:
  std::shared_ptr<DataPacket> frames_;
};

VARKON_REGISTER_CALCULATOR(HolderTestSteeredCalculator);

namespace testing {

Steering& Steering::Get() {
  static Steering steering;
  return steering;
}

void Steering::Reset() {
  std::lock_guard<std::mutex> lock(mutex);
  // live is left alone: instances made before the reset may still exist and will decrement it
  // later.
  hold_open = in_open = fail_frames = throw_frames = hold_frame = in_frame = false;
  failing_opens = 0;
  created = 0;
  changed.notify_all();
}

void Steering::Set(bool Steering::*flag, bool value) {
  std::lock_guard<std::mutex> lock(mutex);
  this->*flag = value;
  changed.notify_all();
}

void Steering::WaitFor(bool Steering::*flag) {
  std::unique_lock<std::mutex> lock(mutex);
  changed.wait(lock, [&] { return this->*flag; });
}

}  // namespace testing
}  // namespace varkon
