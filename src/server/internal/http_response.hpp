// Control-API replies: status mapping, reason phrases and the fixed response head.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/error.hpp"
#include "common/json.hpp"

namespace velmora::server {

struct HttpReply {
  std::uint16_t status = 200;
  std::string body;  // JSON bytes
};

// HTTP status for an error code ("NOT_FOUND" -> 404, unknown codes -> 500).
[[nodiscard]] std::uint16_t error_status(std::string_view code);
[[nodiscard]] std::string_view reason_phrase(std::uint16_t status);

[[nodiscard]] HttpReply error_reply(std::uint16_t status, const common::AppError& error);
// An AppError with the status its code maps to.
[[nodiscard]] HttpReply error_reply(const common::AppError& error);
[[nodiscard]] HttpReply json_reply(const common::json& value, std::uint16_t status = 200);
[[nodiscard]] HttpReply json_reply(const common::ordered_json& value, std::uint16_t status = 200);

// The four-line head followed by the body.
[[nodiscard]] std::string format_response(const HttpReply& reply);

}  // namespace velmora::server
