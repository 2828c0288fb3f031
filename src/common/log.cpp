// spdlog set-up: every logger writes to one shared standard-error sink.
#include "common/log.hpp"

#include <spdlog/cfg/env.h>
#include <spdlog/sinks/stdout_color_sinks.h>

#include "common/mutex.hpp"

namespace velmora::common {
namespace {

common::Mutex g_logging_mutex;
bool g_logging_ready GUARDED_BY(g_logging_mutex) = false;

spdlog::sink_ptr shared_sink() {
  static const spdlog::sink_ptr sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
  return sink;
}

}  // namespace

void init_logging() {
  common::MutexLock lock(g_logging_mutex);
  if (g_logging_ready) return;
  g_logging_ready = true;
  // The registry keeps a default logger named "" that writes to stdout; replace it
  // so standard output carries only what the modes print on purpose.
  auto root = std::make_shared<spdlog::logger>("velmora", shared_sink());
  root->set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::set_default_logger(root);
  spdlog::set_pattern("%Y-%m-%dT%H:%M:%S.%eZ %^%l%$ %n: %v", spdlog::pattern_time_type::utc);
  spdlog::set_level(spdlog::level::info);
  spdlog::cfg::load_env_levels();
}

std::shared_ptr<spdlog::logger> logger(const std::string& target) {
  if (auto existing = spdlog::get(target)) return existing;
  common::MutexLock lock(g_logging_mutex);
  if (auto existing = spdlog::get(target)) return existing;
  auto created = std::make_shared<spdlog::logger>(target, shared_sink());
  // Registration applies the levels loaded from SPDLOG_LEVEL.
  spdlog::initialize_logger(created);
  // Modes that set up no logging (the command-line client) stay silent.
  if (!g_logging_ready) created->set_level(spdlog::level::off);
  return created;
}

}  // namespace velmora::common
