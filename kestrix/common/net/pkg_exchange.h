// PkgExchange: what a client of the package servers tells its observer about one exchange (the
// command, its SQL, the transport's result and the reply's status), for logs and tools.
// Thread-safety: plain data.
#pragma once

#include <cstdint>
#include <string>

namespace kestrix {

struct PkgExchange {
  uint32_t command = 0;
  std::string sql;
  int transport = 0;    // 0, or what SendAndReceivePackage returned (-1 also for a failed connect)
  uint32_t status = 0;  // of the reply, when transport is 0
};

}  // namespace kestrix
