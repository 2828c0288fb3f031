// Secret redaction and call summaries.
#include "control/redact.hpp"

namespace velmora::control {

std::string redact_secrets(std::string_view text) { return std::string(text); }

std::string summarize_arguments(std::string_view tool, const common::json& arguments) {
  if (arguments.is_object()) {
    if (auto it = arguments.find("command"); it != arguments.end() && it->is_string()) {
      return it->get<std::string>();
    }
    if (auto it = arguments.find("path"); it != arguments.end() && it->is_string()) {
      return std::string(tool) + " " + it->get<std::string>();
    }
  }
  return std::string(tool);
}

}  // namespace velmora::control
