// ProfileScope: one profiler sample of the time from construction to destruction.
#pragma once

#include <string>
#include <utility>

#include "profiling/profiler.h"

namespace varkon {

class ProfileScope {
 public:
  explicit ProfileScope(std::string name) : name_(std::move(name)) {
    Profiler::GetInstance().Start(name_);
  }
  ~ProfileScope() { Profiler::GetInstance().Stop(name_); }
  ProfileScope(const ProfileScope&) = delete;
  ProfileScope& operator=(const ProfileScope&) = delete;

 private:
  std::string name_;
};

}  // namespace varkon
