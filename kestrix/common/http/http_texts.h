// Texts of the http client: WinHTTP error numbers and HTTP status codes to the texts that
// http::http_error_t carries. Both tables are built once, on first use, and only read after that;
// safe from any thread.
#pragma once

#include <map>
#include <string>

namespace http {

// The 52 WinHTTP and Win32 error numbers the client reports, with their descriptions.
const std::map<int, std::string>& winhttp_error_text();

// 1 and 2 (malformed status line / headers) and the HTTP/1.1 status codes as "404 Not Found".
const std::map<int, std::string>& status_text();

}  // namespace http
