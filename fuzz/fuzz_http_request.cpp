// libFuzzer target: the control API's request reader on arbitrary bytes.
#include <cstdint>
#include <string_view>

#include "server/internal/http_request.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  velmora::server::StringSource source(bytes);
  const auto request = velmora::server::read_http_request(source);
  if (request) {
    // Any parsed request whose body exceeds kMaxRequestBody traps, so the fuzzer flags inputs that
    // get an oversized body past the reader; the query is then decoded only to catch crashes.
    if (request->body.size() > velmora::server::kMaxRequestBody) __builtin_trap();
    (void)velmora::server::percent_decode(request->query);
  }
  return 0;
}
