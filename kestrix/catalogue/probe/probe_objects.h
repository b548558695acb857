// More first-use objects for the shutdown probe, from layers above the catalogue: a build of the
// probe that links their file gets them into its random first-use orders and --order names.
//
// Contract: AddProbeObject (from a static initialiser of the linked file) adds one object:
// `name` for --order, `endName` as its end is named in the sequence, `stage` the stage it ends
// in, `firstUse` builds it, `use` works with it from the download tasks' thread (which may be
// its first use). ProbeObjects() lists them.
// Thread-safety: AddProbeObject only before main; ProbeObjects from any thread afterwards.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "kestrix/catalogue/lifetime/shutdown_sequence.h"

namespace kestrix_probe {

struct ProbeObject {
  std::string name;
  std::string endName;
  kestrix::ShutdownStage stage;
  std::function<void()> firstUse;
  std::function<void()> use;
};

std::vector<ProbeObject>& ProbeObjects();
bool AddProbeObject(ProbeObject object);

}  // namespace kestrix_probe
