// Turning route results into the bytes of a control-API response.
#include "server/internal/http_response.hpp"

#include <fmt/format.h>

namespace velmora::server {
namespace {

// Maps error codes to HTTP statuses and statuses to reason phrases through two small tables
// searched front to back, and builds HttpReply values whose bodies are compact JSON. error_reply
// writes a code and a message; json_reply serializes any JSON value. format_response puts the
// status line, a JSON content type, the body's byte length and a close header before the body.
struct StatusRow {
  std::string_view code;
  std::uint16_t status;
};

// Several codes share 400, and any code without a row falls to 500 in error_status; kNeedsConfirm,
// for example, gives 409.
constexpr StatusRow kErrorStatuses[] = {
    {common::codes::kNotFound, 404},         {common::codes::kBadRequest, 400},
    {common::codes::kUnauthorized, 401},     {common::codes::kNeedsConfirm, 409},
    {common::codes::kShellUnavailable, 400}, {common::codes::kTerminalStartFailed, 400},
};

struct ReasonRow {
  std::uint16_t status;
  std::string_view reason;
};

constexpr ReasonRow kReasons[] = {
    {200, "OK"},        {201, "Created"},   {400, "Bad Request"},     {401, "Unauthorized"},
    {403, "Forbidden"}, {404, "Not Found"}, {408, "Request Timeout"}, {409, "Conflict"},
};

template <typename Json>
std::string serialize_or_empty(const Json& value) {
  try {
    // Indent -1 gives a single line; replace puts U+FFFD in place of invalid UTF-8 instead of
    // throwing, and any other throw still yields "{}".
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception&) {
    return "{}";
  }
}

}  // namespace

std::uint16_t error_status(std::string_view code) {
  for (const auto& row : kErrorStatuses) {
    if (row.code == code) return row.status;
  }
  return 500;
}

std::string_view reason_phrase(std::uint16_t status) {
  for (const auto& row : kReasons) {
    if (row.status == status) return row.reason;
  }
  // A status without a row, such as 500, gets this phrase, so the line reads "HTTP/1.1 500 Error".
  return "Error";
}

HttpReply error_reply(std::uint16_t status, const common::AppError& error) {
  common::ordered_json body;
  body["code"] = error.code;
  body["message"] = error.message;
  return {status, common::to_compact(body)};
}

HttpReply error_reply(const common::AppError& error) { return error_reply(error_status(error.code), error); }

HttpReply json_reply(const common::json& value, std::uint16_t status) { return {status, serialize_or_empty(value)}; }

HttpReply json_reply(const common::ordered_json& value, std::uint16_t status) {
  return {status, serialize_or_empty(value)};
}

// Content-Length counts bytes, so a two-byte UTF-8 character adds 2.
std::string format_response(const HttpReply& reply) {
  return fmt::format(
      "HTTP/1.1 {} {}\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: {}\r\nConnection: "
      "close\r\n\r\n{}",
      reply.status, reason_phrase(reply.status), reply.body.size(), reply.body);
}

}  // namespace velmora::server
