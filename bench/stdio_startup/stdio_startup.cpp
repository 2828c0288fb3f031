// Spawn → initialize reply, median of 20 runs, for `velmora mcp` (private hub),
// for a trivial program echoing the request line (the floor: spawning a process
// and one round trip) and for the reference filesystem server, interleaved.
// Goals: ours 20 ms or less, and at most 1.6x the floor measured in the same run.
// Other builds of the program named on the command line run in the same rounds
// (to compare link options):
//   build/bin/bench_stdio_startup [other/velmora...]
#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "mcp_reference/stdio_child.hpp"

namespace {

using velmora::bench::Clock;

constexpr int kRuns = 40;

struct Figures {
  double median = 0;
  double min = 0;
  double max = 0;
  double cpu_median = 0;  // user + system time of the whole child, start to exit
  int failures = 0;
};

struct Samples {
  std::vector<double> took;
  std::vector<double> cpu;
  int failures = 0;
};

void measure_once(const std::vector<std::string>& argv, const std::vector<std::string>& env, Samples& samples) {
  const auto start = Clock::now();
  velmora::bench::StdioChild child(argv, env);
  const bool answered = child.started() && child.call(velmora::bench::initialize_request(1), 1).has_value();
  const double took = velmora::bench::ms_since(start);
  child.finish();  // not timed
  if (!answered) {
    ++samples.failures;
    return;
  }
  samples.took.push_back(took);
  samples.cpu.push_back(child.cpu_ms());
}

Figures summary(const Samples& samples) {
  Figures figures;
  figures.failures = samples.failures;
  if (samples.took.empty()) return figures;
  figures.median = velmora::bench::percentile(samples.took, 50);
  figures.min = velmora::bench::percentile(samples.took, 0);
  figures.max = velmora::bench::percentile(samples.took, 100);
  figures.cpu_median = velmora::bench::percentile(samples.cpu, 50);
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf("%-28s median %8.2f ms   min %8.2f ms   max %8.2f ms   cpu median %8.2f ms   failures %d\n", name,
              f.median, f.min, f.max, f.cpu_median, f.failures);
}

}  // namespace

int main(int argc, char** argv) {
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
  const std::vector<std::string> floor{std::string(VELMORA_BIN_DIR) + "/bench_echo_line"};
  std::printf("spawn -> initialize reply, %d runs each, interleaved\n", kRuns);
  const auto reference = velmora::bench::reference_server(home.string());
  Samples ours_samples;
  Samples floor_samples;
  Samples reference_samples;
  std::vector<std::string> others(argv + 1, argv + argc);
  std::vector<Samples> other_samples(others.size());
  for (int run = 0; run < kRuns; ++run) {
    measure_once(ours, env, ours_samples);
    for (std::size_t i = 0; i < others.size(); ++i) measure_once({others[i], "mcp"}, env, other_samples[i]);
    measure_once(floor, env, floor_samples);
    if (reference) measure_once(*reference, env, reference_samples);
  }
  const Figures velmora = summary(ours_samples);
  const Figures echo = summary(floor_samples);
  print("velmora mcp (hub)", velmora);
  print("echo one line (floor)", echo);
  if (reference) {
    const Figures ref = summary(reference_samples);
    print("server-filesystem (node)", ref);
    if (velmora.median > 0) std::printf("ratio (reference / ours)     %8.1fx\n", ref.median / velmora.median);
  }
  const double ratio = echo.median > 0 ? velmora.median / echo.median : 0;
  std::printf("ratio (ours / floor)         %8.2fx; goal <= 1.6x: %s\n", ratio,
              ratio > 0 && ratio <= 1.6 ? "met" : "NOT met");
  for (std::size_t i = 0; i < others.size(); ++i) {
    const Figures other = summary(other_samples[i]);
    print(others[i].c_str(), other);
    std::printf("ratio (%s / floor) %8.2fx\n", others[i].c_str(), echo.median > 0 ? other.median / echo.median : 0);
  }
  std::printf("goal: velmora median <= 20 ms: %s\n", velmora.median > 0 && velmora.median <= 20 ? "met" : "NOT met");
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
