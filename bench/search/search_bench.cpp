// Times the search walk against ripgrep and grep on one large tree and checks
// that all three find the same files.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/text.hpp"
#include "control/internal/search.hpp"
#include "platform/child_process.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The fixed string every tool searches for; build_tree appends it to the chosen files, so only
// those files can match.
constexpr std::string_view kNeedle = "velmora_bench_needle_5b1e";
// Upper bound on files that get the needle; build_tree uses it to derive the spacing between
// planted files.
constexpr int kPlanted = 60;
// Directory names excluded by all three searches; build_tree applies the same list when planting,
// so every planted file lies where each tool looks.
constexpr std::string_view kSkipped[] = {".git",  "dist",  "venv",   "build",  ".next",
                                         ".nuxt", ".venv", "target", ".cache", "node_modules"};

// Used only for the banner line; counts regular files at any depth below root.
std::size_t count_files(const fs::path& root) {
  std::size_t count = 0;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) ++count;
  }
  return count;
}

// True when any component of the relative path equals a skipped name, e.g. "a/node_modules/b.h".
bool skipped_anywhere(const fs::path& rel) {
  for (const auto& part : rel) {
    for (auto name : kSkipped) {
      if (part == name) return true;
    }
  }
  return false;
}

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Copy errors go into an error_code and are ignored, so a missing source directory still leaves a
// usable, smaller tree.
void build_tree(const fs::path& tree, int copies) {
  std::printf("building %s ...\n", tree.c_str());
  fs::create_directories(tree);
  const auto options = fs::copy_options::recursive | fs::copy_options::copy_symlinks;
  std::vector<std::pair<std::string, std::string>> sources = {{"/usr/share/doc", "doc"}};
  for (int i = 0; i < copies; ++i)
    sources.emplace_back("/usr/include", i == 0 ? "include" : "include-copy" + std::to_string(i));
  for (const auto& [from, to] : sources) {
    std::error_code error;
    fs::copy(from, tree / to, options, error);
  }
  // Links become plain files so every tool sees the same tree.
  std::vector<fs::path> links;
  // Links are collected first and replaced afterwards, because removing entries while iterating
  // would disturb the directory iterator.
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_symlink()) links.push_back(it->path());
  }
  for (const auto& link : links) {
    std::error_code error;
    // A dangling link or a link to a directory is removed and not replaced; only links resolving
    // to regular files become copies.
    fs::path target = fs::canonical(link, error);
    fs::remove(link, error);
    if (!error && fs::is_regular_file(target)) fs::copy_file(target, link, error);
  }
  // Plant the needle in evenly spread valid text files below the size limit.
  std::vector<fs::path> eligible;
  for (auto it = fs::recursive_directory_iterator(tree); it != fs::recursive_directory_iterator(); ++it) {
    // Files over 100000 bytes stay under rg's 200000-byte --max-filesize even after the needle is
    // appended; empty files are left out.
    if (!it->is_regular_file() || it->file_size() > 100000 || it->file_size() == 0) continue;
    if (skipped_anywhere(fs::relative(it->path(), tree))) continue;
    const std::string name = it->path().filename().string();
    // Names starting with ".env" and paths containing "private" never receive the needle.
    if (name.starts_with(".env") || it->path().string().find("private") != std::string::npos) continue;
    std::string text = read_file(it->path());
    // Only valid UTF-8 without NUL bytes is planted, so every planted file is plain text.
    if (!velmora::common::is_valid_utf8(text) || text.find('\0') != std::string::npos) continue;
    eligible.push_back(it->path());
  }
  // Directory iteration order is unspecified; sorting makes the chosen files the same on every
  // build.
  std::sort(eligible.begin(), eligible.end());
  // With 6000 eligible files the step is 100, planting files 0, 100, ..., 5900; with fewer than 60
  // the step is 1 and all of them are planted.
  const std::size_t step = std::max<std::size_t>(1, eligible.size() / kPlanted);
  for (std::size_t i = 0, planted = 0; i < eligible.size() && planted < kPlanted; i += step, ++planted) {
    std::ofstream(eligible[i], std::ios::app) << "\n/* " << kNeedle << " */\n";
  }
}

// grep and rg print paths like "./a/b.h", which lexically_normal turns into "a/b.h"; absolute
// paths are made relative to the tree.
std::set<std::string> lines_as_relative(const std::string& output, const fs::path& tree) {
  std::set<std::string> files;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    fs::path p(line);
    files.insert(p.is_absolute() ? fs::relative(p, tree).string() : p.lexically_normal().string());
  }
  return files;
}

struct Timing {
  std::string tool;
  double median_ms = 0;
  std::set<std::string> files;
  double cpus = 0;              // CPU time over wall time, all runs
  double switches_per_run = 0;  // voluntary and involuntary context switches
};

struct Usage {
  double cpu_ms = 0;
  double switches = 0;
};

// This process (the walk's threads) or its waited-for children (the peers).
Usage usage_now(int who) {
  // Zero-initialised, so a failed getrusage reads as zero usage.
  rusage u{};
  ::getrusage(who, &u);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3; };
  return {ms(u.ru_utime) + ms(u.ru_stime), static_cast<double>(u.ru_nvcsw + u.ru_nivcsw)};
}

// The first call is both warm-up and the reference answer; usage is sampled after it, so CPU and
// switch figures cover only the timed runs.
Timing time_runs(const std::string& tool, int runs, int who, const std::function<std::set<std::string>()>& once) {
  Timing timing{tool, 0, once(), 0, 0};  // warm-up, and the answer
  std::vector<double> samples;
  const Usage before = usage_now(who);
  double wall = 0;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    auto files = once();
    samples.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    wall += samples.back();
    if (files != timing.files) std::printf("warning: %s answered differently between runs\n", tool.c_str());
  }
  const Usage after = usage_now(who);
  std::sort(samples.begin(), samples.end());
  // Upper middle sample; with 7 runs this is index 3.
  timing.median_ms = samples[samples.size() / 2];
  timing.cpus = (after.cpu_ms - before.cpu_ms) / wall;
  timing.switches_per_run = (after.switches - before.switches) / runs;
  return timing;
}

std::set<std::string> run_tool(std::vector<std::string> argv, const fs::path& tree) {
  velmora::platform::ChildOptions options;
  options.time_limit = std::chrono::minutes(5);
  // 64 MiB of output and five minutes per run.
  options.max_output_bytes = 64u << 20;
  options.cwd = tree;
  auto ran = velmora::platform::run_child(argv, options);
  // A failed launch yields an empty set, which then shows up as a mismatch below.
  if (!ran) {
    std::printf("could not run %s\n", argv[0].c_str());
    return {};
  }
  return lines_as_relative(ran->out, tree);
}

}  // namespace

int main(int argc, char** argv) {
  fs::path tree = "/tmp/velmora-search-bench";
  int runs = 7;
  unsigned readers = velmora::control::SearchOptions::default_search_readers();
  int copies = 2;
  // Flags are read as name/value pairs; a trailing name without a value and unknown names are
  // ignored, and negative numbers clamp to the minimum.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string flag = argv[i];
    if (flag == "--tree") tree = argv[i + 1];
    if (flag == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    if (flag == "--readers") readers = static_cast<unsigned>(std::max(0, std::atoi(argv[i + 1])));
    if (flag == "--copies") copies = std::max(0, std::atoi(argv[i + 1]));
  }
  // An existing tree is reused as is, so --copies only matters when the tree is first built.
  if (!fs::exists(tree)) build_tree(tree, copies);
  std::printf("tree: %s, %zu files, needle planted in up to %d\n", tree.c_str(), count_files(tree), kPlanted);

  // -l with -m1 lists each matching file once; --no-ignore and --hidden make rg search the same
  // files as grep.
  std::vector<std::string> rg = {"rg",    "-l", "-m1", "--no-ignore", "--hidden", "--fixed-strings", "--max-filesize",
                                 "200000"};
  std::vector<std::string> grep = {"grep", "-rl", "--fixed-strings"};
  for (auto name : kSkipped) {
    rg.push_back("--glob");
    rg.push_back("!" + std::string(name));
    grep.push_back("--exclude-dir=" + std::string(name));
    // Both exclusions are given so grep skips files as well as directories with these names,
    // matching rg's globs.
    grep.push_back("--exclude=" + std::string(name));
  }
  rg.push_back(std::string(kNeedle));
  rg.push_back(".");
  grep.push_back(std::string(kNeedle));
  grep.push_back(".");

  // Each call yields a search closure with its own reader count; 0 gives the run labelled serial.
  auto velmora_with = [&](unsigned readers) {
    return [&tree, readers] {
      std::set<std::string> files;
      for (auto& m : velmora::control::search_tree(tree.string(), kNeedle, 100, {readers})) files.insert(m.path);
      return files;
    };
  };
  std::vector<Timing> timings = {
      time_runs("velmora (" + std::to_string(readers) + " workers)", runs, RUSAGE_SELF, velmora_with(readers)),
      time_runs("velmora (serial)", runs, RUSAGE_SELF, velmora_with(0)),
      time_runs("rg -l -m1 --no-ignore", runs, RUSAGE_CHILDREN, [&] { return run_tool(rg, tree); }),
      time_runs("grep -rl", runs, RUSAGE_CHILDREN, [&] { return run_tool(grep, tree); }),
  };
  // Index 2 is the rg entry; every "vs rg" ratio divides by its median.
  const double rg_ms = timings[2].median_ms;
  std::printf("%-28s %10s %8s %8s %6s %9s\n", "tool", "median ms", "vs rg", "files", "CPUs", "switches");
  for (const auto& t : timings) {
    std::printf("%-28s %10.1f %7.2fx %8zu %6.2f %9.0f\n", t.tool.c_str(), t.median_ms, t.median_ms / rg_ms,
                t.files.size(), t.cpus, t.switches_per_run);
  }
  bool agree = true;
  // Every tool is compared with the first entry, the multi-reader walk, listing files found by
  // only one side.
  for (const auto& t : timings) {
    if (t.files != timings[0].files) {
      agree = false;
      std::printf("MISMATCH: %s differs from velmora\n", t.tool.c_str());
      for (const auto& f : t.files) {
        if (!timings[0].files.count(f)) std::printf("  only in %s: %s\n", t.tool.c_str(), f.c_str());
      }
      for (const auto& f : timings[0].files) {
        if (!t.files.count(f)) std::printf("  missing from %s: %s\n", t.tool.c_str(), f.c_str());
      }
    }
  }
  // A nonzero exit status signals that the file sets differ.
  std::printf(agree ? "file sets agree\n" : "file sets differ\n");
  return agree ? 0 : 1;
}
