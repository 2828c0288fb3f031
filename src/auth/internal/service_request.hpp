// JSON POSTs to the sign-in service. They carry the application's secret, so a
// redirect is followed only to the same scheme, host and port.
#pragma once

#include <string>
#include <string_view>

#include "common/http_client.hpp"

namespace velmora::auth::internal {

// True when both URLs parse and name the same scheme, host and port.
[[nodiscard]] bool same_origin(std::string_view a, std::string_view b);

// POSTs `json_body` with Content-Type application/json under the client's
// time-out (for the whole exchange), redirect limit and user agent. 301, 302
// and 303 continue as a GET without body, 307 and 308 repeat the POST. A
// redirect elsewhere, or one past the limit, is an HTTP_FAILED failure; the
// other failures carry the codes of common::classify_curl_failure.
[[nodiscard]] common::Result<common::HttpResponse> post_json_same_origin(const common::HttpClientOptions& options,
                                                                         const std::string& url,
                                                                         const std::string& json_body);

}  // namespace velmora::auth::internal
