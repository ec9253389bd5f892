// libcurl, loaded on first use (the first HTTP client) instead of at start. With it come
// its TLS, LDAP, SSH, RTMP and Kerberos libraries: about 2 MiB of mapped and
// relocated pages (and their start-up constructors) in every process that
// links this folder, most of whose runs never make a request (the client at
// rest asks for nothing). Only the functions this folder calls are given;
// each forwards to the library's own.
#define CURL_DISABLE_TYPECHECK 1
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

// The library's ABI name since 2006; the one the program would otherwise
// have named as needed.
constexpr const char* curl_library = "libcurl.so.4";

struct curl_functions_t {
  CURLcode (*global_init)(long) = nullptr;
  CURL* (*easy_init)() = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  CURLSH* (*share_init)() = nullptr;
  CURLSHcode (*share_setopt)(CURLSH*, CURLSHoption, ...) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  void (*free)(void*) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
  bool loaded = false;
};

template <typename F>
bool take(void* library, const char* name, F& slot) {
  slot = reinterpret_cast<F>(::dlsym(library, name));
  return slot != nullptr;
}

curl_functions_t load() {
  curl_functions_t f;
  // Local: the library's names stay out of the process's global scope, so
  // nothing loaded later binds to it by accident. Never unloaded.
  void* library = ::dlopen(curl_library, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return f;
  f.loaded = take(library, "curl_global_init", f.global_init) && take(library, "curl_easy_init", f.easy_init) &&
             take(library, "curl_easy_cleanup", f.easy_cleanup) && take(library, "curl_easy_reset", f.easy_reset) &&
             take(library, "curl_easy_perform", f.easy_perform) && take(library, "curl_easy_setopt", f.easy_setopt) &&
             take(library, "curl_easy_getinfo", f.easy_getinfo) &&
             take(library, "curl_easy_strerror", f.easy_strerror) && take(library, "curl_share_init", f.share_init) &&
             take(library, "curl_share_setopt", f.share_setopt) &&
             take(library, "curl_slist_append", f.slist_append) &&
             take(library, "curl_slist_free_all", f.slist_free_all) && take(library, "curl_url", f.url) &&
             take(library, "curl_url_cleanup", f.url_cleanup) && take(library, "curl_url_get", f.url_get) &&
             take(library, "curl_url_set", f.url_set) && take(library, "curl_free", f.free) &&
             take(library, "curl_version_info", f.version_info);
  if (!f.loaded) f = curl_functions_t{};
  return f;
}

const curl_functions_t& curl() {
  static const curl_functions_t functions = load();
  return functions;
}

}  // namespace

// Without the library every call fails the way libcurl reports a failed
// start (CURLE_FAILED_INIT, a null handle), so a request ends with an error
// the caller already handles.
extern "C" {

CURLcode curl_global_init(long flags) {
  return curl().loaded ? curl().global_init(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() { return curl().loaded ? curl().easy_init() : nullptr; }

void curl_easy_cleanup(CURL* handle) {
  if (curl().loaded) curl().easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (curl().loaded) curl().easy_reset(handle);
}

CURLcode curl_easy_perform(CURL* handle) { return curl().loaded ? curl().easy_perform(handle) : CURLE_FAILED_INIT; }

// The option's number says the type of its one argument, as libcurl itself reads it.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode rc;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    rc = curl().easy_setopt(handle, option, va_arg(args, void (*)()));
  } else if (option < CURLOPTTYPE_BLOB) {
    rc = curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    rc = curl().easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return rc;
}

// Every kind of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl().loaded) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  void* out = va_arg(args, void*);
  va_end(args);
  return curl().easy_getinfo(handle, info, out);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl().loaded ? curl().easy_strerror(code) : "libcurl could not be loaded";
}

CURLSH* curl_share_init() { return curl().loaded ? curl().share_init() : nullptr; }

CURLSHcode curl_share_setopt(CURLSH* share, CURLSHoption option, ...) {
  if (!curl().loaded) return CURLSHE_NOT_BUILT_IN;
  va_list args;
  va_start(args, option);
  CURLSHcode rc;
  switch (option) {
    case CURLSHOPT_SHARE:
    case CURLSHOPT_UNSHARE:
      rc = curl().share_setopt(share, option, va_arg(args, int));
      break;
    case CURLSHOPT_LOCKFUNC:
    case CURLSHOPT_UNLOCKFUNC:
      rc = curl().share_setopt(share, option, va_arg(args, void (*)()));
      break;
    case CURLSHOPT_USERDATA:
      rc = curl().share_setopt(share, option, va_arg(args, void*));
      break;
    default:
      rc = CURLSHE_BAD_OPTION;
  }
  va_end(args);
  return rc;
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl().loaded ? curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl().loaded) curl().slist_free_all(list);
}

CURLU* curl_url() { return curl().loaded ? curl().url() : nullptr; }

void curl_url_cleanup(CURLU* url) {
  if (curl().loaded) curl().url_cleanup(url);
}

CURLUcode curl_url_get(CURLU* url, CURLUPart part, char** text, unsigned int flags) {
  return curl().loaded ? curl().url_get(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* url, CURLUPart part, const char* text, unsigned int flags) {
  return curl().loaded ? curl().url_set(url, part, text, flags) : CURLUE_OUT_OF_MEMORY;
}

void curl_free(void* p) {
  if (curl().loaded) curl().free(p);
}

curl_version_info_data* curl_version_info(CURLversion age) {
  // Callers read the authority paths from it: without the library there are none.
  static curl_version_info_data none{};
  return curl().loaded ? curl().version_info(age) : &none;
}

}  // extern "C"
