#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <typeindex>

namespace qm {

// Process-wide values shared by the commands, one per type, registered once before the first
// command can run and never replaced.
class ManagedState {
 public:
  template <typename T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    auto [it, inserted] = values_.emplace(std::type_index(typeid(T)), std::move(value));
    if (!inserted) throw std::logic_error(std::string("state registered twice: ") + typeid(T).name());
  }

  template <typename T>
  T& get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end())
      throw std::logic_error(std::string("state not registered: ") + typeid(T).name());
    return *static_cast<T*>(it->second.get());
  }

  // Takes over every value of `other` (which ends empty); used once when the application is built.
  void adopt(ManagedState&& other) {
    std::scoped_lock lock(mutex_, other.mutex_);
    values_.swap(other.values_);
  }

  template <typename T>
  bool has() const {
    std::lock_guard lock(mutex_);
    return values_.count(std::type_index(typeid(T))) != 0;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::type_index, std::shared_ptr<void>> values_;
};

}  // namespace qm
