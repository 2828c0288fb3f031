// Risk classification of shell command texts and tool calls.
#include "control/classify.hpp"

#include "control/catalogue.hpp"

namespace velmora::control {

RiskClass classify_command(std::string_view) { return RiskClass::Confirm; }

RiskClass call_risk_class(std::string_view tool, const common::json&) { return tool_risk_class(tool); }

}  // namespace velmora::control
