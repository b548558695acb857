/*
 * Builds the exception's text from the http_texts tables; the runtime_error base stays empty
 * because what() returns message.
 */
#include "kestrix/common/http/http_error.h"

#include "kestrix/common/http/http_texts.h"
#include "platform/win_error.h"

namespace http {

http_error_t::http_error_t(int c) : std::runtime_error(""), code(c) {
  // Printed unsigned, so -1 reads 4294967295.
  message = "Win32 Error(" + std::to_string(uint32_t(c)) + ")";
  const auto& table = winhttp_error_text();
  if (auto it = table.find(c); it != table.end()) {
    message += " " + it->second;
  } else {
    message += " : " + platform::winErrorText(uint32_t(c));
  }
}

http_error_t::http_error_t(const int* status) : std::runtime_error("") {
  const auto& table = status_text();
  // An unlisted status leaves message empty.
  if (auto it = table.find(*status); it != table.end()) message = it->second;
}

}  // namespace http
