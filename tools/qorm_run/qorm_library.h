// QormLibrary: libkvmp.so loaded by path with dlopen and its seventeen qorm_ functions
// looked up with dlsym, the way a host program reaches them.
#pragma once

#include <string>

#include "include/kvmp.h"

namespace varkon::host {

class QormLibrary {
 public:
  QormLibrary() = default;
  ~QormLibrary();
  QormLibrary(const QormLibrary&) = delete;
  QormLibrary& operator=(const QormLibrary&) = delete;

  // False, with the reason in error(), when the file cannot be loaded or lacks a function.
  bool Load(const std::string& path);
  const std::string& error() const { return error_; }

  decltype(&::qorm_startup) startup = nullptr;
  decltype(&::qorm_shutdown) shutdown = nullptr;
  decltype(&::qorm_set_loglevel) set_loglevel = nullptr;
  decltype(&::qorm_query_version) query_version = nullptr;
  decltype(&::qorm_query_features) query_features = nullptr;
  decltype(&::qorm_get_feature_name) get_feature_name = nullptr;
  decltype(&::qorm_create_session) create_session = nullptr;
  decltype(&::qorm_close_session) close_session = nullptr;
  decltype(&::qorm_clear_session) clear_session = nullptr;
  decltype(&::qorm_pause_feature) pause_feature = nullptr;
  decltype(&::qorm_resume_feature) resume_feature = nullptr;
  decltype(&::qorm_join_session) join_session = nullptr;
  decltype(&::qorm_disjoin_session) disjoin_session = nullptr;
  decltype(&::qorm_execute) execute = nullptr;
  decltype(&::qorm_get_data) get_data = nullptr;
  decltype(&::qorm_set_data) set_data = nullptr;
  decltype(&::qorm_get_status) get_status = nullptr;

  // Another entry point of the loaded library, or null.
  void* Lookup(const char* name) const;

  // The features the library's database offers, in its order.
  std::string FeatureList() const;

 private:
  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace varkon::host
