/*
 * Provides the dlopen-based loader and an atomic pointer that can put another loader in its place.
 * The bindings ask CurrentLibraryLoader for whichever one is in force.
 */
#include "kestrix/download/engine/library_loader.h"

#include <dlfcn.h>

#include <atomic>

namespace kcore {

namespace {

class DlLoader final : public LibraryLoader {
 public:
  void* Open(const std::string& path) override { return ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
  void* Symbol(void* library, const char* name) override {
    ::dlerror();  // a null export is told from a missing one only by dlerror
    return ::dlsym(library, name);
  }
  std::string LastError() override {
    const char* text = ::dlerror();
    return text ? text : "";
  }
};

// Null stands for the system loader. The pointer does not own its target, so an installed loader
// must outlive its use.
std::atomic<LibraryLoader*> installed{nullptr};

}  // namespace

LibraryLoader& SystemLibraryLoader() {
  static DlLoader loader;
  return loader;
}

LibraryLoader& CurrentLibraryLoader() {
  LibraryLoader* l = installed.load();
  return l ? *l : SystemLibraryLoader();
}

LibraryLoader* SetLibraryLoader(LibraryLoader* loader) {
  LibraryLoader* before = installed.exchange(loader);
  // Gives the system loader instead of null, so a caller can pass the result back to restore the
  // earlier state.
  return before ? before : &SystemLibraryLoader();
}

}  // namespace kcore
