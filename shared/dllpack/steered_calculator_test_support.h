// HolderTestSteeredCalculator: a calculator whose open and frames a test steers, to drive
// the session holder through slow, failing, throwing and busy features.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace varkon::testing {

struct Steering {
  std::mutex mutex;
  std::condition_variable changed;
  bool hold_open = false;  // Open waits until cleared
  bool in_open = false;
  int failing_opens = 0;  // that many Opens fail
  bool fail_frames = false;
  bool throw_frames = false;
  bool hold_frame = false;  // Process waits until cleared
  bool in_frame = false;
  int live = 0;     // instances alive
  int created = 0;  // instances made
  std::thread::id open_thread;

  static Steering& Get();
  void Reset();
  void Set(bool Steering::*flag, bool value);
  void WaitFor(bool Steering::*flag);
};

}  // namespace varkon::testing
