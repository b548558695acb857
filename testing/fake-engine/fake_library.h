// The client library's ten entry points over the scripted engine (fake_engine.h), for tests that
// install them as the process-wide entry points instead of binding libswarmelapi.so:
//   kcore::SetClientEntryPoints(fakes::FakeLibrary::EntryPoints());
// corvane_create_interface hands out the engine given to Use() (1805 while there is none);
// release does nothing (the test owns the engine). The torrent strings are the client library's
// own rules. initialize, initialize_ex and SetAccountId remember their arguments and answer the
// scripted result (default 0); the tracker queries answer 0 with zero counts. Every call is
// logged by its export name, with its arguments where they matter ("corvane_initialize_ex 12345 0").
//
// Thread-safety: every member may be called from any thread.
#pragma once

#include <string>
#include <vector>

#include "kestrix/download/engine/client_entry_points.h"
#include "testing/fake-engine/fake_engine.h"

namespace fakes {

class FakeLibrary {
 public:
  static kcore::ClientEntryPoints EntryPoints();
  // The engine create_interface hands out (null: none); also clears the call log and results.
  static void Use(FakeEngine* engine);
  static void SetInitializeResult(int result);
  static std::vector<std::string> Calls();
};

}  // namespace fakes
