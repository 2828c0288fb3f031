// The libcurl functions this program calls, defined here and forwarded to
// libcurl opened on first use. libcurl and its ~25 dependencies then load only
// in the commands that talk HTTP, not in every start-up (`velmora mcp` is
// spawned per AI session and must answer at once).
#define CURL_DISABLE_TYPECHECK  // the type-checking macros would rename the definitions below
#include <curl/curl.h>

#include <cstdarg>
#include <string>

#include "common/shared_library.hpp"

namespace {

struct CurlApi {
  velmora::common::SharedLibrary library{"libcurl.so.4", "libcurl-gnutls.so.4"};
#define VELMORA_CURL_FUNCTION(name) decltype(&::name) name = library.symbol<decltype(::name)>(#name)
  VELMORA_CURL_FUNCTION(curl_global_init);
  VELMORA_CURL_FUNCTION(curl_easy_init);
  VELMORA_CURL_FUNCTION(curl_easy_setopt);
  VELMORA_CURL_FUNCTION(curl_easy_perform);
  VELMORA_CURL_FUNCTION(curl_easy_getinfo);
  VELMORA_CURL_FUNCTION(curl_easy_cleanup);
  VELMORA_CURL_FUNCTION(curl_easy_strerror);
  VELMORA_CURL_FUNCTION(curl_slist_append);
  VELMORA_CURL_FUNCTION(curl_slist_free_all);
  VELMORA_CURL_FUNCTION(curl_free);
  VELMORA_CURL_FUNCTION(curl_url);
  VELMORA_CURL_FUNCTION(curl_url_cleanup);
  VELMORA_CURL_FUNCTION(curl_url_get);
  VELMORA_CURL_FUNCTION(curl_url_set);
#undef VELMORA_CURL_FUNCTION
};

const CurlApi& curl_api() {
  static const CurlApi api;  // thread-safe one-time load
  return api;
}

}  // namespace

// Without libcurl every call fails the way libcurl reports failure, so callers
// need no second error path.
extern "C" {

CURLcode curl_global_init(long flags) {
  const auto fn = curl_api().curl_global_init;
  return fn != nullptr ? fn(flags) : CURLE_FAILED_INIT;
}

CURL* curl_easy_init() {
  const auto fn = curl_api().curl_easy_init;
  return fn != nullptr ? fn() : nullptr;
}

// The one variadic argument is a long, a pointer or a curl_off_t, told apart by
// the option's number range as libcurl does itself.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  const auto fn = curl_api().curl_easy_setopt;
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = fn(handle, option, va_arg(args, long));
  } else if (option >= CURLOPTTYPE_OFF_T && option < CURLOPTTYPE_BLOB) {
    result = fn(handle, option, va_arg(args, curl_off_t));
  } else {
    // Object, function and blob pointers share one calling convention.
    result = fn(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  const auto fn = curl_api().curl_easy_perform;
  return fn != nullptr ? fn(handle) : CURLE_FAILED_INIT;
}

// Every information request takes one pointer to the answer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  const auto fn = curl_api().curl_easy_getinfo;
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = fn(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

void curl_easy_cleanup(CURL* handle) {
  if (const auto fn = curl_api().curl_easy_cleanup; fn != nullptr) fn(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  const auto fn = curl_api().curl_easy_strerror;
  if (fn != nullptr) return fn(code);
  const std::string& why = curl_api().library.error();
  return why.empty() ? "libcurl is not available" : why.c_str();
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  const auto fn = curl_api().curl_slist_append;
  return fn != nullptr ? fn(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (const auto fn = curl_api().curl_slist_free_all; fn != nullptr) fn(list);
}

void curl_free(void* memory) {
  if (const auto fn = curl_api().curl_free; fn != nullptr) fn(memory);
}

CURLU* curl_url() {
  const auto fn = curl_api().curl_url;
  return fn != nullptr ? fn() : nullptr;
}

void curl_url_cleanup(CURLU* handle) {
  if (const auto fn = curl_api().curl_url_cleanup; fn != nullptr) fn(handle);
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  const auto fn = curl_api().curl_url_get;
  return fn != nullptr ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  const auto fn = curl_api().curl_url_set;
  return fn != nullptr ? fn(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
