/*
 * Wraps dlopen and dlsym and keeps only the first failure's message; after a failed open every
 * lookup returns null.
 */
#include "tools/shared_library.h"

#include <dlfcn.h>

namespace tools {

SharedLibrary::SharedLibrary(const char* file) {
  handle_ = dlopen(file, RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : std::string("cannot load ") + file;
  }
}

SharedLibrary::~SharedLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

Status SharedLibrary::loaded() const {
  if (error_.empty()) return {};
  return Error{error_};
}

void* SharedLibrary::symbol(const char* name) {
  if (handle_ == nullptr) return nullptr;
  // Clears any stale error so that the dlerror read after a null dlsym belongs to this lookup.
  dlerror();
  void* found = dlsym(handle_, name);
  if (found == nullptr && error_.empty()) {
    const char* why = dlerror();
    error_ = why != nullptr ? why : std::string("no function ") + name;
  }
  return found;
}

}  // namespace tools
