// Answering one control-API request once it has arrived whole, and the answer
// to one that did not arrive in time.
#pragma once

#include <memory>
#include <string>

#include "common/error.hpp"
#include "common/unique_fd.hpp"
#include "server/internal/http_request.hpp"
#include "server/server.hpp"

namespace velmora::server {

// Authenticates, refuses senders inside our terminals, routes, writes the
// reply to the blocking `socket` and closes it. A failed read is answered 400.
void answer_control_request(const common::Result<HttpRequest>& request, common::UniqueFd socket,
                            const std::shared_ptr<ServerContext>& context);

// A request answered without waiting on anything but the kernel: a failed read,
// or the health check. The poller answers these itself instead of waking a worker.
[[nodiscard]] bool is_quick_request(const common::Result<HttpRequest>& request);

// The whole 408 response for a request not whole by its deadline.
[[nodiscard]] const std::string& request_timeout_response();

}  // namespace velmora::server
