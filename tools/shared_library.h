// A shared library opened at the first call that needs it. Linking a
// library loads it, and every library it needs, at each start of the tool:
// for one the most commands never use, that is milliseconds of every run.
#pragma once

#include <string>

#include "tools/result.h"

namespace tools {

class SharedLibrary {
 public:
  // Opens `file` (a name the dynamic linker looks up, such as a soname).
  explicit SharedLibrary(const char* file);
  ~SharedLibrary();
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Fails, saying why, unless the library and every function asked for
  // were found.
  Status loaded() const;

  // Points `function` at the library's function `name`, of the type its
  // header declares; on failure leaves it null and says why in loaded().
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
