// A shared library opened at run time, for dependencies only some commands
// need: linking them outright would make every start-up pay for loading them.
#pragma once
#include <dlfcn.h>

#include <initializer_list>
#include <string>

namespace velmora::common {

class SharedLibrary {
 public:
  // Opens the first name that loads; empty when none does (error() says why).
  explicit SharedLibrary(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      m_handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (m_handle != nullptr) return;
      const char* why = ::dlerror();
      m_error = why != nullptr ? why : name;
    }
  }
  ~SharedLibrary() = default;  // never closed: threads it started may outlive any owner
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  [[nodiscard]] const std::string& error() const { return m_error; }

  // The named function typed as `Function`, or null when the library lacks it.
  template <typename Function>
  [[nodiscard]] Function* symbol(const char* name) const {
    if (m_handle == nullptr) return nullptr;
    return reinterpret_cast<Function*>(::dlsym(m_handle, name));
  }

 private:
  void* m_handle = nullptr;
  std::string m_error;
};

}  // namespace velmora::common
