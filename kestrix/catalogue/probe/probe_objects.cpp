/*
 * Keeps the list in a function-local static, so it exists before the first static initialiser
 * appends.
 */
#include "kestrix/catalogue/probe/probe_objects.h"

namespace kestrix_probe {

std::vector<ProbeObject>& ProbeObjects() {
  static std::vector<ProbeObject> objects;
  return objects;
}

bool AddProbeObject(ProbeObject object) {
  ProbeObjects().push_back(std::move(object));
  return true;
}

}  // namespace kestrix_probe
