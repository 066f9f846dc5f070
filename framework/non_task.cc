/*
 * Rejects any task offered for absorption, logging a warning as it does.
 */
#include "framework/non_task.h"

#include "framework/make_status.h"

namespace varkon {

Status NonTask::Extend(std::shared_ptr<Task> /*other*/) {
  return MakeStatus<StatusCode::kInvalidCall>("Submit NonTask is an error!");
}

}  // namespace varkon
