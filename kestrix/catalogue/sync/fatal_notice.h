// IFatalNotice: how a worker thread tells the application that it must end.
//
// The catalogue service can answer a version check with "this program is too old". The worker
// that receives it cannot end the process itself (other threads still run and static objects
// would be torn down under them), so it hands the text to the application's notice, which shows
// it to the user and then leaves through the normal exit path.
//
// Contract: EndProgram(text, caption) is called on a worker thread, at most once per answer; it
// may block until the user has read the text and must not end the process from inside the call.
// Thread-safety: implementations must accept a call from any thread.
#pragma once

#include <string>

namespace kestrix {

class IFatalNotice {
 public:
  virtual ~IFatalNotice() = default;
  virtual void EndProgram(const std::string& text, const std::string& caption) = 0;
};

}  // namespace kestrix
