// FakeTaskL0: a stand-in of the Level Zero task with the same merge rules, over a queue
// identity and numbered command lists, so scheduling can be tested without a GPU.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/make_status.h"
#include "framework/task.h"

namespace varkon::testing {

class FakeTaskL0 : public Task {
 public:
  FakeTaskL0(int queue, int list) : queue_(queue), lists_{list} {}

  // Records the lists submitted by one Execute each.
  Status Execute() override {
    submissions.push_back(lists_);
    return execute_result;
  }
  // Like the real task, forgets its lists whatever the result.
  Status Wait(int64_t timeout_ms) override {
    waited_ms.push_back(timeout_ms);
    lists_.clear();
    return wait_result;
  }
  Status Extend(std::shared_ptr<Task> other) override {
    if (GetTaskDeviceType(*other) != DeviceType::kL0) {
      return MakeStatus<StatusCode::kTypeError>(
          "Can't cast to TaskL0, the input task is not l0 type");
    }
    auto* l0 = static_cast<FakeTaskL0*>(other.get());
    if (l0->queue_ != queue_) {
      return MakeStatus<StatusCode::kContextChanged>("Incoming task has different command queue!");
    }
    lists_.insert(lists_.end(), l0->lists_.begin(), l0->lists_.end());
    l0->lists_.clear();
    return Status();
  }
  void Abort() override {}
  std::string Name() const override { return "TaskL0"; }

  int queue() const { return queue_; }
  const std::vector<int>& lists() const { return lists_; }

  Status execute_result;
  Status wait_result;
  std::vector<std::vector<int>> submissions;
  std::vector<int64_t> waited_ms;

 private:
  int queue_;
  std::vector<int> lists_;
};

}  // namespace varkon::testing
