/*
 * Holds the two lookup tables behind the texts of http_error_t, one keyed by error number and one
 * by HTTP status. Each is a function-local static: the first call builds it, later calls return
 * the same map, and C++ makes other threads wait until that build is done. The error table is a
 * plain literal, while a lambda assembles the status table by putting each code in front of its
 * phrase. The functions return the whole map and do no lookup, so the caller handles a number that
 * has no entry.
 */
#include "kestrix/common/http/http_texts.h"

namespace http {

// The map is const, so callers search it with find; operator[], which inserts a missing key, would
// not compile. http_error_t puts the number in front of the entry, so 12002 gives "Win32
// Error(12002) The request has timed out." A number without an entry gets the system's message
// there instead, after " : ".
const std::map<int, std::string>& winhttp_error_text() {
  // Each number may stand here once: of two rows with the same key the map keeps one, and the
  // compiler need not warn. Row order is free, since std::map sorts by key. Long texts are
  // adjacent literals joined with nothing between them, so every piece but the last ends in its
  // own blank; without it the text of 12015 would read "beclosed".
  static const std::map<int, std::string> table = {
      {6, "The handle is invalid."},
      {8, "Not enough memory was available to complete the requested operation. (Windows error code)"},
      {18, "There are no more files."},
      {50, "The request is not supported."},
      {122, "The data area passed to a system call is too small."},
      {259, "No more data is available."},
      {12001, "Obsolete; no longer used."},
      {12002, "The request has timed out."},
      {12004, "An internal error has occurred."},
      {12005, "The URL is not valid."},
      {12006, "The URL specified a scheme other than \"http:\" or \"https:\"."},
      {12007, "The server name cannot be resolved."},
      {12009, "A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option value."},
      {12011, "The requested option cannot be set, only queried."},
      {12012, "The WinHTTP function support is being shut down or unloaded."},
      {12015, "The login attempt failed. When this error is encountered, the request handle should be "
              "closed with WinHttpCloseHandle. A new request handle must be created before retrying the "
              "function that originally produced this error."},
      {12017, "The operation was canceled, usually because the handle on which the request was operating "
              "was closed before the operation completed."},
      {12018, "The type of handle supplied is incorrect for this operation."},
      {12019, "The requested operation cannot be carried out because the handle supplied is not in the "
              "correct state."},
      {12029, "Returned if connection to the server failed."},
      {12030, "The connection with the server has been reset or terminated, or an incompatible SSL "
              "protocol was encountered. For example, WinHTTP version 5.1 does not support SSL2 unless "
              "the client specifically enables it."},
      {12032, "The WinHTTP function failed. The desired function can be retried on the same request handle."},
      {12037, "Indicates that a required certificate is not within its validity period when verifying "
              "against the current system clock."},
      {12038, "Returned when a certificate CN name does not match the passed value (equivalent to a "
              "CERT_E_CN_NO_MATCH error)."},
      {12044, "Returned by WinHttpReceiveResponse when the server requests client authentication"},
      {12045, "Indicates that a certificate chain was processed, but terminated in a root certificate that "
              "is not trusted by the trust provider (equivalent to CERT_E_UNTRUSTEDROOT)."},
      {12057, "Indicates that revocation cannot be checked because the revocation server was offline "
              "(equivalent to CRYPT_E_REVOCATION_OFFLINE)."},
      {12100, "Returned by the HttpRequest object if a requested operation cannot be performed before "
              "calling the Open method."},
      {12101, "Returned by the HttpRequest object if a requested operation cannot be performed before "
              "calling the Send method."},
      {12102, "Returned by the HttpRequest object if a requested operation cannot be performed after "
              "calling the Send method."},
      {12103, "Returned by the HttpRequest object if a specified option cannot be requested after the "
              "Open method has been called."},
      {12150, "The requested header cannot be located."},
      {12152, "The server response cannot be parsed."},
      {12154, "Obsolete; no longer used."},
      {12155, "Obsolete; no longer used."},
      {12156, "The redirection failed because either the scheme changed or all attempts made to redirect "
              "failed (default is 5 attempts)."},
      {12157, "Indicates that an error occurred having to do with a secure channel (equivalent to error "
              "codes that begin with \"SEC_E_\" and \"SEC_I_\" listed in the \"winerror.h\" header file)."},
      {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
      {12167, "The PAC file could not be downloaded. For example, the server referenced by the PAC URL may "
              "not have been reachable, or the server returned a 404 NOT FOUND response."},
      {12169, "Indicates that a certificate is invalid (equivalent to errors such as CERT_E_ROLE, "
              "CERT_E_PATHLENCONST, CERT_E_CRITICAL, CERT_E_PURPOSE, CERT_E_VALIDITYPERIODNESTING, "
              "CERT_E_REVOKED, CERT_E_UNTRUSTEDTESTROOT, CERT_E_CHAINING and CERT_E_WRONG_USAGE)."},
      {12170, "Indicates that a certificate has been revoked (equivalent to CRYPT_E_REVOKED)."},
      {12172, "Obsolete; no longer used."},
      {12175, "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the "
              "server."},
      {12178, "Returned by WinHttpGetProxyForUrl when a proxy for the specified URL cannot be located."},
      {12179, "Indicates that a certificate is not valid for the requested usage (equivalent to "
              "CERT_E_WRONG_USAGE)."},
      {12180, "Returned by WinHttpDetectAutoProxyConfigUrl if WinHTTP was unable to discover the URL of the "
              "Proxy Auto-Configuration (PAC) file."},
      {12181, "Returned by WinHttpReceiveResponse when a larger number of headers were present in a "
              "response than WinHTTP could receive."},
      {12182, "Returned by WinHttpReceiveResponse when the size of headers received exceeds the limit for "
              "the request handle."},
      {12183, "Returned by WinHttpReceiveResponse when an overflow condition is encountered in the course "
              "of parsing chunked encoding."},
      {12184, "Returned when an incoming response exceeds an internal WinHTTP size limit."},
      {12185, "The context for the SSL client certificate does not have a private key associated with it. "
              "The client certificate may have been imported to the computer without the private key."},
      {12186, "The application does not have the required privileges to access the private key associated "
              "with the client certificate."},
  };
  return table;
}

// The text already carries its code, so http_error_t uses it unchanged as the whole message: 404
// finds "404 Not Found", while 418 has no entry.
const std::map<int, std::string>& status_text() {
  // The () after the lambda's body calls it on the spot, so the filling loop runs inside the
  // static's guarded initialisation and the finished map can be const. Should the build throw, the
  // static counts as uninitialised and the next call tries again.
  static const std::map<int, std::string> table = [] {
    // A row added here takes the phrase alone: the loop below adds the code, so "404 Not Found"
    // would come out as "404 404 Not Found".
    const std::pair<int, const char*> phrases[] = {
        {100, "Continue"},
        {101, "Switching Protocols"},
        {200, "OK"},
        {201, "Created"},
        {202, "Accepted"},
        {203, "Non-Authoritative Information"},
        {204, "No Content"},
        {205, "Reset Content"},
        {206, "Partial Content"},
        {300, "Multiple Choices"},
        {301, "Moved Permanently"},
        {302, "Found"},
        {303, "See Other"},
        {304, "Not Modified"},
        {305, "Use Proxy"},
        {307, "Temporary Redirect"},
        {400, "Bad Request"},
        {401, "Unauthorized"},
        {402, "Payment Required"},
        {403, "Forbidden"},
        {404, "Not Found"},
        {405, "Method Not Allowed"},
        {406, "Not Acceptable"},
        {407, "Proxy Authentication Required"},
        {408, "Request Time-out"},
        {409, "Conflict"},
        {410, "Gone"},
        {411, "Length Required"},
        {412, "Precondition Failed"},
        {413, "Request Entity Too Large"},
        {414, "Request URI Too Large"},
        {415, "Unsupported Media Type"},
        {416, "Requested Range Not Satisfiable"},
        {417, "Expectation Failed"},
        {500, "Internal Server Error"},
        {501, "Not Implemented"},
        {502, "Bad Gateway"},
        {503, "Service Unavailable"},
        {504, "Gateway Timeout"},
        {505, "HTTP Version Not Supported"},
    };
    // 1 and 2 cannot collide with real status codes, which have three digits. They are entered
    // directly because the loop would put a number in front of their texts.
    std::map<int, std::string> t = {{1, "The response's status line was malformed."},
                                    {2, "The response's headers were malformed."}};
    // emplace does not overwrite, so if a code stood twice in the list its first phrase would win.
    for (const auto& [code, phrase] : phrases) t.emplace(code, std::to_string(code) + " " + phrase);
    return t;
  }();
  return table;
}

}  // namespace http
