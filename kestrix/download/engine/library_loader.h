// The seam through which the engine libraries are loaded: dlopen (RTLD_NOW | RTLD_LOCAL) and
// dlsym by default; tests wrap it to see which files are opened and which names looked up.
// Nothing is ever unloaded.
//
// Thread-safety: SystemLoader is safe from any thread (LastError reads the calling thread's
// dlerror). SetLibraryLoader is for tests, before the binding runs.
#pragma once

#include <string>

namespace kcore {

class LibraryLoader {
 public:
  virtual ~LibraryLoader() = default;
  // The library's handle, or null (LastError says why).
  virtual void* Open(const std::string& path) = 0;
  // The address of an exported name, or null (LastError says why).
  virtual void* Symbol(void* library, const char* name) = 0;
  // The text of the last failure of this thread ("" when there is none).
  virtual std::string LastError() = 0;
};

LibraryLoader& SystemLibraryLoader();
LibraryLoader& CurrentLibraryLoader();
// Installs a loader (null: the system's again); returns the one before.
LibraryLoader* SetLibraryLoader(LibraryLoader* loader);

}  // namespace kcore
