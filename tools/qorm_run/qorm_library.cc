/*
 * Opens a shared library by path and fills one function pointer per export, so callers reach the
 * library through those slots. Load has to succeed before the slots are used. The handle it stores
 * also serves Lookup and is closed by the destructor, after which no pointer obtained from it may
 * be called.
 */
#include "tools/qorm_run/qorm_library.h"

#include <dlfcn.h>

#include <cstdint>

namespace varkon::host {

QormLibrary::~QormLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

void* QormLibrary::Lookup(const char* name) const {
  return handle_ != nullptr ? dlsym(handle_, name) : nullptr;
}

bool QormLibrary::Load(const std::string& path) {
  // RTLD_NOW resolves the library's undefined functions here, so an unresolved one fails the load
  // instead of a later call.
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* reason = dlerror();
    error_ = reason != nullptr ? reason : "dlopen failed";
    return false;
  }
  bool complete = true;
  // The search goes on after a miss, so error_ names each absent export in one message.
  const auto find = [&](auto& slot, const char* name) {
    slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(dlsym(handle_, name));
    if (slot == nullptr) {
      error_ += (error_.empty() ? "missing export: " : ", ") + std::string(name);
      complete = false;
    }
  };
  find(startup, "qorm_startup");
  find(shutdown, "qorm_shutdown");
  find(set_loglevel, "qorm_set_loglevel");
  find(query_version, "qorm_query_version");
  find(query_features, "qorm_query_features");
  find(get_feature_name, "qorm_get_feature_name");
  find(create_session, "qorm_create_session");
  find(close_session, "qorm_close_session");
  find(clear_session, "qorm_clear_session");
  find(pause_feature, "qorm_pause_feature");
  find(resume_feature, "qorm_resume_feature");
  find(join_session, "qorm_join_session");
  find(disjoin_session, "qorm_disjoin_session");
  find(execute, "qorm_execute");
  find(get_data, "qorm_get_data");
  find(set_data, "qorm_set_data");
  find(get_status, "qorm_get_status");
  return complete;
}

std::string QormLibrary::FeatureList() const {
  if (query_features == nullptr) return std::string();
  uint64_t size = 0;
  // The first call passes no buffer and asks only for the size; the second fills a string of that
  // size.
  query_features(nullptr, &size);
  std::string text(size, '\0');
  query_features(text.data(), &size);
  return text;
}

}  // namespace varkon::host
