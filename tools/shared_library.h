// A shared library opened at the first call that needs it. Linking a
// library loads it, and every library it needs, at each start of the tool:
// for one the most commands never use, that is milliseconds of every run.
#pragma once

#include <string>

namespace tools {

class SharedLibrary {
 public:
  // Opens `file` (a name the dynamic linker looks up, such as a soname).
  explicit SharedLibrary(const char* file);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Empty while the library and every function asked for were found.
  const std::string& error() const { return error_; }

  // Points `function` at the library's function `name`, of the type its
  // header declares; on failure leaves it null and says why in error().
  template <class Function>
  void find(Function*& function, const char* name) {
    function = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void* symbol(const char* name);

  void* handle_ = nullptr;
  std::string error_;
};

}  // namespace tools
