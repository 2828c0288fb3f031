// The product's User-Agent on outgoing HTTP requests.
#include <string>

#include "storage/storage.hpp"

namespace velmora::storage {

CURL* apply_user_agent(CURL* handle) {
  static const std::string agent(kUserAgent);
  if (handle != nullptr) curl_easy_setopt(handle, CURLOPT_USERAGENT, agent.c_str());
  return handle;
}

}  // namespace velmora::storage
