// Where an engine deliverable keeps its log: "<library folder>/appdata/temp/<name>.log", with
// <name> = "<program file name>.<library name>". The library name is its file name without the
// "lib" in front and without ".so" and what follows (libswarmelcore.so -> swarmelcore); program
// files carry no extension here, so nothing is cut from the program's name. Each file name is
// first cut to 31 characters. The program "swarmelsrv" with libswarmelcore.so logs as
// "swarmelsrv.swarmelcore".
//
// Thread-safety: pure functions, except engine_log_location, which reads /proc/self/exe and the
// loader's module table and creates the two folders.
#pragma once

#include <string>
#include <string_view>

std::string engine_log_name(std::string_view program_path, std::string_view library_path);

struct engine_log_location {
  std::string name;  // "<program>.<library>"
  std::string path;  // full path of the log file
};

// For the module (program or shared library) that holds address_in_module. Creates
// "appdata" and "appdata/temp" below the module's folder; failures there are left for the
// log's own open to report.
engine_log_location locate_engine_log(const void* address_in_module);
