// AppError construction, JSON form and the system error text.
#include "common/error.hpp"

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace velmora::common {

AppError new_app_error(std::string_view code, std::string_view message) {
  return AppError{std::string(code), std::string(message)};
}

// The message is taken by value and moved in, so a temporary passed by the caller is not copied
// twice.
AppError app_error_with_message(std::string_view code, std::string message) {
  return AppError{std::string(code), std::move(message)};
}

// Only code and message go out; details and os_error stay inside the process.
nlohmann::json app_error_to_json(const AppError& error) {
  nlohmann::json out = nlohmann::json::object();
  out["code"] = error.code;
  out["message"] = error.message;
  return out;
}

std::string system_error_text(int error_number) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(error_number, buffer, sizeof buffer);
  // For errno N the result reads "<system text> (os error N)", whichever buffer strerror_r used.
  return fmt::format("{} (os error {})", text, error_number);
}

// Reads errno when called, so it must run before anything that could overwrite it.
std::string last_system_error_text() { return system_error_text(errno); }

AppError from_errno(std::string_view code, int error_number) {
  AppError error{std::string(code), system_error_text(error_number)};
  error.os_error = error_number;
  return error;
}

// Same errno timing rule as last_system_error_text.
std::unexpected<AppError> fail_from_errno(std::string_view code) { return std::unexpected(from_errno(code, errno)); }

}  // namespace velmora::common
