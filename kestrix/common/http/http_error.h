// http::http_error_t: what every failure of the http client throws.
// From a WinHTTP or Win32 error number: "Win32 Error(<code>) <description>" for the numbers of
// winhttp_error_text(), else "Win32 Error(<code>) : <system message>" (the message keeps its line
// end; nothing when the system has none). From an HTTP status (passed by pointer so that the two
// constructors differ): the status text, e.g. "404 Not Found", or an empty message when the
// status is not in the table. Immutable after construction; safe to share between threads.
#pragma once

#include <stdexcept>
#include <string>

namespace http {

class http_error_t : public std::runtime_error {
 public:
  explicit http_error_t(int code);
  explicit http_error_t(const int* status);

  const char* what() const noexcept override { return message.c_str(); }

  std::string message;
  int code = 0;  // the error number; 0 for errors built from a status
};

}  // namespace http
