// client_t on libcurl. Transfer failures are mapped onto the platform error
// codes of http_error_t so that log lines read the same everywhere.
#include <curl/curl.h>
#include <openssl/ssl.h>
#include <strings.h>
#include <sys/stat.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>

#include "common/config/build_info.h"
#include "common/config/version.h"
#include "common/http/client.h"

namespace http {

namespace {

using clock_type = std::chrono::steady_clock;

constexpr int max_redirects = 10;
// Without a Content-Length (or with one we do not trust to allocate at once)
// the body grows geometrically from here.
constexpr std::size_t initial_reserve = 4096;
constexpr std::size_t max_trusted_reserve = 64u << 20;

constexpr std::size_t max_url_part = 1024;

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// status: the last response's status, 0 when none was understood.
http_error_t error_from_curl(CURLcode code, long status, const char* detail) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return http_error_t(error_t::name_not_resolved);
    case CURLE_COULDNT_CONNECT:
      return http_error_t(error_t::cannot_connect);
    case CURLE_OPERATION_TIMEDOUT:
      return http_error_t(error_t::timeout);
    case CURLE_URL_MALFORMAT:
      return http_error_t(error_t::invalid_url);
    case CURLE_UNSUPPORTED_PROTOCOL:
      // The URL's own scheme was checked up front, so this is either a
      // redirect to a refused scheme or an answer that is no HTTP at all.
      return http_error_t(status / 100 == 3 ? error_t::redirect_failed : error_t::invalid_server_response);
    case CURLE_TOO_MANY_REDIRECTS:
      return http_error_t(error_t::redirect_failed);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_GOT_NOTHING:
      return http_error_t(error_t::invalid_server_response);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return http_error_t(error_t::secure_failure);
    case CURLE_OUT_OF_MEMORY:
      return http_error_t(error_t::out_of_memory);
    default:
      break;
  }
  std::string text = "curl error(" + std::to_string(static_cast<int>(code)) + ") " +
                     curl_easy_strerror(code);
  if (detail != nullptr && detail[0] != '\0') text += std::string(" (") + detail + ")";
  return http_error_t(text, static_cast<std::int32_t>(code));
}

// Why a transfer was stopped from one of our callbacks.
enum class stop_t { none, timeout, too_large, status, receiver };

struct transfer_t {
  long expected_status = 200;
  std::size_t max_body = 0;
  curl_off_t request_body_size = 0;
  int send_ms = 0;
  int receive_ms = 0;
  const std::function<bool()>* give_up = nullptr;

  bool connected = false;
  bool sending = false;
  curl_off_t last_up = 0;
  curl_off_t last_down = 0;
  clock_type::time_point last_activity{};

  bool body_started = false;
  bytes_t body;
  // With a receiver the body goes there instead, and 206 passes too.
  const body_receiver_t* receiver = nullptr;
  std::string content_range;  // of the last response
  std::string receiver_error;
  stop_t stop = stop_t::none;
  long stop_status = 0;
  CURL* handle = nullptr;

  void touch() { last_activity = clock_type::now(); }
};

int on_prereq(void* user, char*, char*, int, int) {
  auto* t = static_cast<transfer_t*>(user);
  t->connected = true;
  t->sending = t->request_body_size > 0;
  t->last_up = 0;
  t->last_down = 0;
  t->touch();
  return CURL_PREREQFUNC_OK;
}

int on_progress(void* user, curl_off_t, curl_off_t down_now, curl_off_t, curl_off_t up_now) {
  auto* t = static_cast<transfer_t*>(user);
  // Asked in every phase, connecting included: the caller's bound may be
  // shorter than any of the time-outs.
  if (t->give_up != nullptr && *t->give_up && (*t->give_up)()) {
    t->stop = stop_t::timeout;
    return 1;
  }
  if (!t->connected) return 0;  // curl's own connect time-out governs until then
  if (up_now != t->last_up || down_now != t->last_down) {
    t->last_up = up_now;
    t->last_down = down_now;
    t->touch();
  }
  if (t->sending && up_now >= t->request_body_size) {
    t->sending = false;
    t->touch();
  }
  const int limit = t->sending ? t->send_ms : t->receive_ms;
  if (limit > 0 && clock_type::now() - t->last_activity > std::chrono::milliseconds(limit)) {
    t->stop = stop_t::timeout;
    return 1;
  }
  return 0;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer_t*>(user);
  const std::size_t n = size * count;
  t->sending = false;
  t->touch();
  // Each response of a redirect chain starts with its status line; only the
  // last response's body is the result.
  if (n >= 5 && std::equal(data, data + 5, "HTTP/")) {
    t->body_started = false;
    t->body.clear();
    t->content_range.clear();
  }
  constexpr std::size_t name_size = 14;  // "Content-Range:"
  if (n > name_size && strncasecmp(data, "Content-Range:", name_size) == 0) {
    std::string value(data + name_size, n - name_size);
    const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!value.empty() && space(value.back())) value.pop_back();
    std::size_t from = 0;
    while (from < value.size() && space(value[from])) ++from;
    t->content_range = value.substr(from);
  }
  return n;
}

bool status_passes(const transfer_t& t, long status) {
  return status == t.expected_status || (t.receiver != nullptr && status == 206);
}

// The receiver's start; false when it stopped the transfer.
bool start_receiver(transfer_t* t, long status) {
  t->receiver_error = t->receiver->start(status, t->content_range);
  if (t->receiver_error.empty()) return true;
  t->stop = stop_t::receiver;
  return false;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<transfer_t*>(user);
  const std::size_t n = size * count;
  t->touch();
  if (t->receiver != nullptr && t->body_started) {
    t->receiver_error = t->receiver->write(reinterpret_cast<const std::uint8_t*>(data), n);
    if (t->receiver_error.empty()) return n;
    t->stop = stop_t::receiver;
    return 0;
  }
  if (!t->body_started) {
    t->body_started = true;
    long status = 0;
    curl_easy_getinfo(t->handle, CURLINFO_RESPONSE_CODE, &status);
    if (!status_passes(*t, status)) {
      t->stop = stop_t::status;
      t->stop_status = status;
      return 0;
    }
    curl_off_t length = -1;
    curl_easy_getinfo(t->handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length > 0 && t->max_body != 0 && static_cast<std::uint64_t>(length) > t->max_body) {
      t->stop = stop_t::too_large;
      return 0;
    }
    if (t->receiver != nullptr) {
      if (!start_receiver(t, status)) return 0;
      t->receiver_error = t->receiver->write(reinterpret_cast<const std::uint8_t*>(data), n);
      if (t->receiver_error.empty()) return n;
      t->stop = stop_t::receiver;
      return 0;
    }
    std::size_t reserve = initial_reserve;
    if (length > 0) {
      // A server's claim is not a reason to allocate more than the caller
      // allows or a sane first block; the vector grows geometrically past it.
      const std::size_t cap = t->max_body != 0 ? t->max_body : max_trusted_reserve;
      reserve = static_cast<std::size_t>(std::min<std::uint64_t>(static_cast<std::uint64_t>(length), cap));
    }
    t->body.reserve(reserve);
  }
  if (t->max_body != 0 && t->body.size() + n > t->max_body) {
    t->stop = stop_t::too_large;
    return 0;
  }
  t->body.insert(t->body.end(), data, data + n);
  return n;
}

// Reading the system's authorities costs tens of milliseconds, which every
// request paid (an updater fetching a hundred files paid it a hundred times).
// One store per extra-authority file (as it is on disk now) is built once and
// shared; OpenSSL stores are safe to share between connections.
X509_STORE* trusted_store(const std::string& extra) {
  std::string key = extra;
  if (!extra.empty()) {
    struct stat st {};
    if (::stat(extra.c_str(), &st) != 0) return nullptr;
    key += "\n" + std::to_string(st.st_mtim.tv_sec) + ":" + std::to_string(st.st_mtim.tv_nsec) + ":" +
           std::to_string(st.st_size);
  }
  static std::mutex mutex;
  static std::map<std::string, X509_STORE*> stores;
  std::lock_guard lock(mutex);
  if (const auto it = stores.find(key); it != stores.end()) return it->second;
  X509_STORE* store = X509_STORE_new();
  if (store == nullptr) return nullptr;
  // The same authorities libcurl itself would read.
  const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
  bool loaded = false;
  if (version->cainfo != nullptr) loaded = X509_STORE_load_file(store, version->cainfo) == 1;
  if (version->capath != nullptr) loaded = X509_STORE_load_path(store, version->capath) == 1 || loaded;
  if (!loaded) X509_STORE_set_default_paths(store);
  if (!extra.empty() && X509_STORE_load_file(store, extra.c_str()) != 1) {
    X509_STORE_free(store);
    return nullptr;
  }
  stores.emplace(key, store);
  return store;
}

// One share for the process: connections, TLS sessions and name lookups are
// kept between clients, so fetching many files from one server does not open
// a new connection and handshake for each of them.
CURLSH* process_share() {
  static std::mutex locks[CURL_LOCK_DATA_LAST];
  static CURLSH* share = [] {
    CURLSH* sh = curl_share_init();
    if (sh == nullptr) return sh;
    curl_share_setopt(sh, CURLSHOPT_LOCKFUNC, +[](CURL*, curl_lock_data data, curl_lock_access, void*) {
      locks[data].lock();
    });
    curl_share_setopt(sh, CURLSHOPT_UNLOCKFUNC, +[](CURL*, curl_lock_data data, void*) { locks[data].unlock(); });
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
    return sh;
  }();
  return share;
}

CURLcode on_ssl_context(CURL*, void* ssl_context, void* user) {
  const auto* file = static_cast<const std::string*>(user);
  X509_STORE* store = trusted_store(*file);
  if (store == nullptr) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(ssl_context), store);
  return CURLE_OK;
}

bool has_header(const headers_t& headers, const char* name) {
  for (const auto& [key, value] : headers) {
    if (strcasecmp(key.c_str(), name) == 0) return true;
  }
  return false;
}

bool has_line_break(const std::string& text) {
  return text.find_first_of("\r\n") != std::string::npos;
}

struct slist_t {
  curl_slist* list = nullptr;
  ~slist_t() { curl_slist_free_all(list); }
  void add(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) throw http_error_t(error_t::out_of_memory);
    list = next;
  }
};

struct url_handle_t {
  CURLU* url = curl_url();
  ~url_handle_t() { curl_url_cleanup(url); }
  std::string part(CURLUPart which, unsigned flags) const {
    char* text = nullptr;
    if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return {};
    std::string result(text);
    curl_free(text);
    return result;
  }
};

}  // namespace

std::string ca_file_from_env() {
  const char* value = std::getenv(ca_file_env);
  return value != nullptr ? std::string(value) : std::string();
}

struct client_t::impl {
  CURL* handle = nullptr;
  ~impl() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
};

client_t::client_t(const std::string& url, bool post, client_options_t options)
    : url_(url), post_(post), options_(std::move(options)), impl_(std::make_unique<impl>()) {
  global_init();
  impl_->handle = curl_easy_init();
  if (impl_->handle == nullptr) throw http_error_t(error_t::out_of_memory);

  url_handle_t parsed;
  if (parsed.url == nullptr) throw http_error_t(error_t::out_of_memory);
  const CURLUcode rc = curl_url_set(parsed.url, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (rc == CURLUE_BAD_SCHEME || rc == CURLUE_UNSUPPORTED_SCHEME) throw http_error_t(error_t::unrecognized_scheme);
  if (rc != CURLUE_OK) throw http_error_t(error_t::invalid_url);
  const std::string scheme = parsed.part(CURLUPART_SCHEME, 0);
  if (scheme != "http" && scheme != "https") throw http_error_t(error_t::unrecognized_scheme);
  secure_ = scheme == "https";
  host_ = parsed.part(CURLUPART_HOST, 0);
  if (host_.empty()) throw http_error_t(error_t::invalid_url);
  const std::string port = parsed.part(CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const long port_number = std::strtol(port.c_str(), nullptr, 10);
  if (port_number <= 0 || port_number > 65535) throw http_error_t(error_t::invalid_url);
  port_ = static_cast<std::uint16_t>(port_number);
  path_ = parsed.part(CURLUPART_PATH, 0);
  const std::string query = parsed.part(CURLUPART_QUERY, 0);
  if (!query.empty()) path_ += "?" + query;
  // The URL parts keep the fixed bounds callers have always had.
  if (host_.size() > max_url_part || path_.size() > max_url_part) {
    throw http_error_t(error_t::insufficient_buffer);
  }
}

client_t::~client_t() = default;

void client_t::set_timeouts(int resolve_ms, int connect_ms, int send_ms, int receive_ms) {
  resolve_ms_ = std::max(resolve_ms, 0);
  connect_ms_ = std::max(connect_ms, 0);
  send_ms_ = std::max(send_ms, 0);
  receive_ms_ = std::max(receive_ms, 0);
}

bytes_t client_t::request(const headers_t& headers, const std::string& body) {
  return perform(post_ ? verb_t::post : verb_t::get, headers, body);
}

void client_t::options(const headers_t& headers) {
  perform(verb_t::options, headers, std::string());
}

void client_t::get_into(const headers_t& headers, const body_receiver_t& receiver) {
  perform(verb_t::get, headers, std::string(), &receiver);
}

bytes_t client_t::perform(verb_t verb, const headers_t& headers, const std::string& body,
                          const body_receiver_t* receiver) {
  CURL* h = impl_->handle;
  curl_easy_reset(h);

  for (const auto& [name, value] : headers) {
    // A line break would smuggle extra header lines into the request.
    if (name.empty() || has_line_break(name) || has_line_break(value)) {
      throw http_error_t("Win32 Error(87) : The parameter is incorrect.", 87);
    }
  }
  slist_t header_lines;
  for (const auto& [name, value] : headers) {
    // "Name;" is curl's way to send a header with an empty value.
    header_lines.add(value.empty() ? name + ";" : name + ": " + value);
  }
  // curl would add these on its own for a body; the request carries only
  // what the caller asked for.
  if (!body.empty()) {
    if (!has_header(headers, "Content-Type")) header_lines.add("Content-Type:");
    if (!has_header(headers, "Expect")) header_lines.add("Expect:");
  }

  transfer_t t;
  t.handle = h;
  t.expected_status = verb == verb_t::options ? 204 : 200;
  t.max_body = options_.max_body;
  t.request_body_size = static_cast<curl_off_t>(body.size());
  t.send_ms = send_ms_;
  t.receive_ms = receive_ms_;
  t.receiver = receiver;
  t.give_up = &options_.give_up;

  char error_text[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(h, CURLOPT_URL, url_.c_str());
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // Read once: every request names the running program's version.
  static const std::string agent = morvel::user_agent(morvel::app_version());
  curl_easy_setopt(h, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, static_cast<long>(max_redirects));
  // Like the original client: a secure request is never redirected to plain HTTP.
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure_ ? "https" : "http,https");
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (options_.share_connections) {
    if (CURLSH* share = process_share()) curl_easy_setopt(h, CURLOPT_SHARE, share);
  }
  // The authorities come from the shared store, not read again by libcurl.
  curl_easy_setopt(h, CURLOPT_CAINFO, nullptr);
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_FUNCTION, on_ssl_context);
  curl_easy_setopt(h, CURLOPT_SSL_CTX_DATA, &options_.ca_file);
  if (header_lines.list != nullptr) curl_easy_setopt(h, CURLOPT_HTTPHEADER, header_lines.list);

  if (verb == verb_t::options) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "OPTIONS");
  } else if (verb == verb_t::post) {
    curl_easy_setopt(h, CURLOPT_POST, 1L);
  } else if (!body.empty()) {
    curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "GET");
  } else {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  }
  if (verb == verb_t::post || !body.empty()) {
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }

  // Time-outs. curl resolves the name inside its connect phase and offers
  // one limit for both, so that limit is resolve + connect (either being 0,
  // "no limit", leaves only the other). curl has no per-operation send or
  // receive limit; ours are idle limits checked from the progress callback:
  // from the moment the connection is ready, sending may stall for at most
  // send_ms and, once the request is out, the answer for at most receive_ms
  // between two pieces of data. The callback runs at least once a second, so
  // a stall is noticed within a second of its limit.
  long connect_limit = 0;
  if (connect_ms_ > 0) connect_limit = static_cast<long>(connect_ms_) + resolve_ms_;
  else if (resolve_ms_ > 0) connect_limit = resolve_ms_;
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_limit > 0 ? connect_limit : LONG_MAX);
  if (options_.low_speed_bytes > 0 && options_.low_speed_s > 0) {
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, options_.low_speed_bytes);
    curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, options_.low_speed_s);
  }
  if (options_.total_timeout_ms > 0) {
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.total_timeout_ms));
  }
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_prereq);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);

  const CURLcode rc = curl_easy_perform(h);
  switch (t.stop) {
    case stop_t::timeout:
      throw http_error_t(error_t::timeout);
    case stop_t::too_large:
      throw http_error_t(error_t::response_too_large);
    case stop_t::status:
      throw http_error_t::from_status(static_cast<std::uint32_t>(t.stop_status));
    case stop_t::receiver:
      throw http_error_t(t.receiver_error, 0);
    case stop_t::none:
      break;
  }
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  if (rc != CURLE_OK) throw error_from_curl(rc, status, error_text);
  if (!status_passes(t, status)) throw http_error_t::from_status(static_cast<std::uint32_t>(status));
  // An empty body reaches no body callback: the receiver still learns its start.
  if (receiver != nullptr && !t.body_started && !start_receiver(&t, status)) throw http_error_t(t.receiver_error, 0);
  return std::move(t.body);
}

}  // namespace http
