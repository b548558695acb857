// The program's entry point as a function: the switch test, the engine path and the exit status.
//
// Contract of runEntry(args, module, control, home):
//  - arguments that are exactly one of the registration switches (isServiceSwitch): the
//    module's parsing carries it out; the engine never starts.
//  - otherwise: crash reports of the install folder purged (seven kept), state 2, the crash
//    handler installed, the engine started. A failed start ends with status 255 (the state
//    stays 2); a process the service manager started reports it as STOPPED with exit code -1.
//    Then state 4, the module's main (a registration switch found later in the line registers
//    and returns without serving or stopping the engine), state 1.
//  - exitStatus(hr): 0 -> 0, -1 -> 255, anything else -> 1 with the full value on stderr
//    (8 bits cannot carry an HRESULT).
//
// Thread-safety: called once, from main().
#pragma once

#include <string>
#include <vector>

#include "swarmelsrv/service/engine_control.h"
#include "swarmelsrv/service/service_module.h"

namespace swarmelsrv {

int exitStatus(HRESULT hr);
int runEntry(const std::vector<std::string>& args, ServiceModule& module, EngineControl& control,
             const std::string& home, const std::string& serviceName = "swarmelsrv");

}  // namespace swarmelsrv
