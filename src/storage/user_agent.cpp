// The product's User-Agent on outgoing HTTP requests.
#include <string>

#include "storage/storage.hpp"

namespace velmora::storage {

common::HttpClientOptions apply_user_agent(common::HttpClientOptions options) {
  options.user_agent = std::string(kUserAgent);
  return options;
}

}  // namespace velmora::storage
