// Spawn → initialize reply, median of 20 runs, for `velmora mcp` (private hub)
// and the reference filesystem server. Goal: 20 ms or less for ours.
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "mcp_reference/stdio_child.hpp"

namespace {

using velmora::bench::Clock;

constexpr int kRuns = 20;

struct Figures {
  double median = 0;
  double min = 0;
  double max = 0;
  double cpu_median = 0;  // user + system time of the whole child, start to exit
  int failures = 0;
};

Figures measure(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<double> samples;
  std::vector<double> cpu;
  Figures figures;
  for (int run = 0; run < kRuns; ++run) {
    const auto start = Clock::now();
    velmora::bench::StdioChild child(argv, env);
    const bool answered = child.started() && child.call(velmora::bench::initialize_request(1), 1).has_value();
    const double took = velmora::bench::ms_since(start);
    child.finish();  // not timed
    if (!answered) {
      ++figures.failures;
      continue;
    }
    samples.push_back(took);
    cpu.push_back(child.cpu_ms());
  }
  if (samples.empty()) return figures;
  figures.median = velmora::bench::percentile(samples, 50);
  figures.min = velmora::bench::percentile(samples, 0);
  figures.max = velmora::bench::percentile(samples, 100);
  figures.cpu_median = velmora::bench::percentile(cpu, 50);
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s median %8.2f ms   min %8.2f ms   max %8.2f ms   cpu median %8.2f ms   failures %d\n", name,
              f.median, f.min, f.max, f.cpu_median, f.failures);
}

}  // namespace

int main() {
  if (velmora::bench::mcp_port_taken()) {
    std::fprintf(stderr, "127.0.0.1:47823 is taken: velmora mcp would bridge instead of starting its hub\n");
    return 1;
  }
  std::string home_pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!::mkdtemp(home_pattern.data())) return 1;
  const std::filesystem::path home = home_pattern;
  const std::vector<std::string> env{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                     "SPDLOG_LEVEL=off"};

  const std::vector<std::string> ours{std::string(VELMORA_BIN_DIR) + "/velmora", "mcp"};
  std::printf("spawn -> initialize reply, %d runs each\n", kRuns);
  const Figures velmora = measure(ours, env);
  print("velmora mcp (hub)", velmora);
  if (const auto reference = velmora::bench::reference_server(home.string())) {
    const Figures ref = measure(*reference, env);
    print("server-filesystem (node)", ref);
    if (velmora.median > 0) std::printf("ratio (reference / ours)     %8.1fx\n", ref.median / velmora.median);
  }
  std::printf("goal: velmora median <= 20 ms: %s\n", velmora.median > 0 && velmora.median <= 20 ? "met" : "NOT met");
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
