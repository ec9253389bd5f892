/*
 * Builds the texts behind http_error_t from two tables, each made on first use. error_rows maps
 * numeric codes, some written as error_t enumerators, to fixed sentences. status_texts maps each
 * HTTP status flagged rfc2616 in status_rows to "<code> <reason>", and adds codes 1 and 2 for a
 * malformed status line or malformed headers. The numeric constructor prefixes "Win32
 * Error(<code>)" and adds the table sentence, or the system's text for a code the table lacks.
 * from_status gives the bare status text with code 0, and the message constructor keeps its text
 * unchanged.
 */
#include "common/http/http_error.h"

#include <utility>

#include "common/http/status.h"

namespace http {

namespace {

// Two constructors let one brace list mix plain numbers and error_t enumerators. Both store an
// int32 code and a pointer to a string literal that lives for the whole program.
struct code_text_t {
  constexpr code_text_t(std::int32_t c, const char* t) : code(c), text(t) {}
  // The enumerator's numeric value becomes the key, so a row written with an error_t name is keyed
  // exactly as a row written with that number.
  constexpr code_text_t(error_t e, const char* t) : code(static_cast<std::int32_t>(e)), text(t) {}
  std::int32_t code;
  const char* text;
};

// In the order the table is filled: 12044 appears twice and the later row
// wins, which is the text log readers have always seen for it.
const code_text_t error_rows[] = {
    {12001, "Obsolete; no longer used."},
    {error_t::timeout, "The request has timed out."},
    {12004, "An internal error has occurred."},
    {error_t::invalid_url, "The URL is not valid."},
    {error_t::unrecognized_scheme, "The URL specified a scheme other than 'http:' or 'https:'."},
    {error_t::name_not_resolved, "The server name cannot be resolved."},
    {12009, "A request to WinHttpQueryOption or WinHttpSetOption specified an invalid option value."},
    {12011, "The requested option cannot be set, only queried."},
    {12012, "The WinHTTP function support is being shut down or unloaded."},
    {12015,
     "The login attempt failed. When this error is encountered, the request handle should be closed "
     "with WinHttpCloseHandle. A new request handle must be created before retrying the function that "
     "originally produced this error."},
    {12017,
     "The operation was canceled, usually because the handle on which the request was operating was "
     "closed before the operation completed."},
    {12018, "The type of handle supplied is incorrect for this operation."},
    {12019, "The requested operation cannot be carried out because the handle supplied is not in the correct state."},
    {error_t::cannot_connect, "Returned if connection to the server failed."},
    {12030,
     "The connection with the server has been reset or terminated, or an incompatible SSL protocol was "
     "encountered."},
    {12037,
     "Indicates that a required certificate is not within its validity period when verifying against "
     "the current system clock or the timestamp in the signed file, or that the validity periods of the "
     "certification chain do not nest correctly (equivalent to a CERT_E_EXPIRED or a "
     "CERT_E_VALIDITYPERIODNESTING error)."},
    {12038,
     "Returned when a certificate CN name does not match the passed value (equivalent to a "
     "CERT_E_CN_NO_MATCH error)."},
    {12044, "The server requests client authentication."},
    {12045,
     "Indicates that a certificate chain was processed, but terminated in a root certificate that is "
     "not trusted by the trust provider (equivalent to CERT_E_UNTRUSTEDROOT)."},
    {12057,
     "Indicates that revocation cannot be checked because the revocation server was offline "
     "(equivalent to CRYPT_E_REVOCATION_OFFLINE)."},
    {12100,
     "Returned by the HttpRequest object if a requested operation cannot be performed before calling "
     "the Open method."},
    {12101,
     "Returned by the HttpRequest object if a requested operation cannot be performed before calling "
     "the Send method."},
    {12102,
     "Returned by the HttpRequest object if a specified option cannot be requested after the Send "
     "method has been called."},
    {12103,
     "Returned by the HttpRequest object if a specified option cannot be requested after the Open "
     "method has been called."},
    {12150, "The requested header cannot be located."},
    {error_t::invalid_server_response, "The server response cannot be parsed."},
    {12154, "Obsolete; no longer used."},
    {12155, "Obsolete; no longer used."},
    {error_t::redirect_failed,
     "The redirection failed because either the scheme changed or all attempts made to redirect "
     "failed (default is five attempts)."},
    {12157,
     "Indicates that an error occurred having to do with a secure channel (equivalent to error codes "
     "that begin with \"SEC_E_\" and \"SEC_I_\" listed in the \"winerror.h\" header file)."},
    {12166, "An error occurred executing the script code in the Proxy Auto-Configuration (PAC) file."},
    {12167,
     "The PAC file cannot be downloaded. For example, the server referenced by the PAC URL may not "
     "have been reachable, or the server returned a 404 NOT FOUND response."},
    {12169,
     "Indicates that a certificate is invalid (equivalent to errors such as CERT_E_ROLE, "
     "CERT_E_PATHLENCONST, CERT_E_CRITICAL, CERT_E_PURPOSE, CERT_E_ISSUERCHAINING, CERT_E_MALFORMED "
     "and CERT_E_CHAINING)."},
    {12170, "Indicates that a certificate has been revoked (equivalent to CRYPT_E_REVOKED)."},
    {12172, "Obsolete; no longer used."},
    {error_t::secure_failure,
     "One or more errors were found in the Secure Sockets Layer (SSL) certificate sent by the server. "
     "To determine what type of error was encountered, verify through a "
     "WINHTTP_CALLBACK_STATUS_SECURE_FAILURE notification in a status callback function. For more "
     "information, see WINHTTP_STATUS_CALLBACK."},
    {12178, "Returned by WinHttpGetProxyForUrl when a proxy for the specified URL cannot be located."},
    {12179,
     "Indicates that a certificate is not valid for the requested usage (equivalent to "
     "CERT_E_WRONG_USAGE)."},
    {12180,
     "Returned by WinHttpDetectAutoProxyConfigUrl if WinHTTP was unable to discover the URL of the "
     "Proxy Auto-Configuration (PAC) file."},
    {12181,
     "Returned by WinHttpReceiveResponse when a larger number of headers were present in a response "
     "than WinHTTP could receive."},
    {12182,
     "Returned by WinHttpReceiveResponse when the size of headers received exceeds the limit for the "
     "request handle."},
    {12183,
     "Returned by WinHttpReceiveResponse when an overflow condition is encountered in the course of "
     "parsing chunked encoding."},
    {error_t::response_too_large, "Returned when an incoming response exceeds an internal WinHTTP size limit."},
    {12185,
     "The context for the SSL client certificate does not have a private key associated with it. The "
     "client certificate may have been imported to the computer without the private key."},
    {12186,
     "The application does not have the required privileges to access the private key associated "
     "with the client certificate."},
    {12044, "Returned by WinHttpReceiveResponse when the server requests client authentication"},
    {6, "The handle is invalid."},
    {error_t::out_of_memory, "Not enough memory was available to complete the requested operation."},
    {18, "There are no more files."},
    {50, "The request is not supported."},
    {error_t::insufficient_buffer, "The data area passed to a system call is too small."},
    {259, "No more data is available."},
};

}  // namespace

const std::map<std::int32_t, std::string>& error_texts() {
  // A function-local static, so the map is built once, even if the first calls come from several
  // threads at once.
  static const std::map<std::int32_t, std::string> table = [] {
    std::map<std::int32_t, std::string> t;
    for (const auto& row : error_rows) t[row.code] = row.text;
    return t;
  }();
  return table;
}

const std::map<std::uint32_t, std::string>& status_texts() {
  // Codes 1 and 2 are placed first. An rfc2616-flagged row in status_rows with status 1 or 2 would
  // therefore overwrite them.
  static const std::map<std::uint32_t, std::string> table = [] {
    std::map<std::uint32_t, std::string> t{{1, "The response's status line was malformed."},
                                           {2, "The response's headers were malformed."}};
    for (const auto& row : status_rows) {
      // Rows without the rfc2616 flag get no entry, and from_status then returns an empty message
      // for their status.
      if (!row.rfc2616) continue;
      const auto code = static_cast<std::uint32_t>(row.status);
      // The text is the number, a space and the reason, such as "404 Not Found". download_into
      // relies on this form when it matches the "416 " prefix.
      t[code] = std::to_string(code) + " " + std::string(row.reason);
    }
    return t;
  }();
  return table;
}

http_error_t::http_error_t(std::int32_t error_code) : code_(error_code) {
  const auto& table = error_texts();
  const auto it = table.find(error_code);
  // Both branches share this prefix. A known code reads "Win32 Error(12004) An internal error has
  // occurred.", and only an unknown code gets " : " before the system's text.
  message_ = "Win32 Error(" + std::to_string(error_code) + ")";
  if (it != table.end()) {
    message_ += " " + it->second;
  } else {
    // A code the table lacks, for example 5, gets whatever system_error_text returns for it.
    message_ += " : " + system_error_text(error_code);
  }
}

http_error_t::http_error_t(std::string message, std::int32_t error_code)
    : message_(std::move(message)), code_(error_code) {}

http_error_t http_error_t::from_status(std::uint32_t status) {
  const auto& table = status_texts();
  const auto it = table.find(status);
  // A status the table lacks gives an empty message. Every error built here has code 0, so callers
  // tell status errors apart by their text, not by code().
  return http_error_t(it != table.end() ? it->second : std::string(), 0);
}

}  // namespace http
