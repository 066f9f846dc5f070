// FunctionRegistry: a process-wide map from names to makers, one mutex per instance;
// RegistrationToken: the undo of one registration.
#pragma once

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace varkon {

// Holds the closure that undoes its registration. Destroying a token does not run it, so
// registrations made at load stay until process exit.
class RegistrationToken {
 public:
  RegistrationToken() = default;
  explicit RegistrationToken(std::function<void()> undo) : undo_(std::move(undo)) {}

  void Unregister() {
    if (undo_) undo_();
  }

 private:
  std::function<void()> undo_;
};

// Drops one leading "::"; names shorter than two characters stay as they are.
std::string StripLeadingScope(std::string_view name);

// Makers run outside the mutex, so a maker may use the registry itself. The first
// registration of a name wins; later ones are dropped without a word.
template <typename R, typename... Args>
class FunctionRegistry {
 public:
  using Function = std::function<R(Args...)>;

  // Made on first use, so registrations from static initialisers work in any order.
  static FunctionRegistry& GetInstance() {
    static FunctionRegistry instance;
    return instance;
  }

  RegistrationToken Register(const std::string& name, Function maker, const std::string& path) {
    std::string key = StripLeadingScope(name);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!makers_.emplace(key, std::move(maker)).second) return RegistrationToken();
    paths_.emplace(key, path);
    return RegistrationToken([this, key = std::move(key)] { Unregister(key); });
  }

  bool IsRegistered(std::string_view name) const {
    const std::string key = StripLeadingScope(name);
    std::lock_guard<std::mutex> lock(mutex_);
    return makers_.find(key) != makers_.end();
  }

  // An empty R when no maker is registered under the name.
  R Create(std::string_view name, Args... args) const {
    const std::string key = StripLeadingScope(name);
    Function maker;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      const auto it = makers_.find(key);
      if (it == makers_.end()) return R();
      maker = it->second;
    }
    return maker(std::forward<Args>(args)...);
  }

  std::set<std::string> GetRegisteredNames() const {
    std::set<std::string> names;
    std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& entry : makers_) names.insert(entry.first);
    return names;
  }

  // Reached through a token; the name is taken as stored.
  void Unregister(const std::string& name) {
    std::lock_guard<std::mutex> lock(mutex_);
    makers_.erase(name);
    paths_.erase(name);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Function> makers_;
  std::unordered_map<std::string, std::string> paths_;
};

}  // namespace varkon
