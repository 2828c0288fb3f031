// 500 sequential tools/list and 500 reads of one 4 KiB file over stdio, p50 and
// p99 per request, `velmora mcp` (velmora_fs_read) against the reference
// filesystem server (read_text_file). Goals: tools/list at least 5x faster at
// p50; reads at least 10x faster at p50 and 5x at p99.
// Then, on `velmora mcp` alone and interleaved: a ping (the per-call floor), a
// 1-byte read, the 4 KiB read, and a 1 MiB file paged through in 64 KiB
// windows. Goal: the 1 MiB costs at most 1.2x its bytes' share of the 4 KiB
// read's cost above the floor, plus the floor for each of its 16 calls.
#include <stdlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "mcp_reference/stdio_child.hpp"

namespace {

using velmora::bench::Clock;

// Number of timed tools/list requests, and of timed reads, per server.
constexpr int kRequests = 500;

// read_tool is the name of the tool each server exposes for reading a file; argv starts the server
// as a child that speaks MCP on stdio.
struct Server {
  const char* name;
  std::vector<std::string> argv;
  std::string read_tool;
};

// Per-request milliseconds; ok is cleared by a failed start, a missing reply or an error reply.
struct Figures {
  std::vector<double> list;
  std::vector<double> read;
  bool ok = true;
};

// The path goes into the JSON as is, so it must hold no quote or backslash.
std::string tool_call(int id, const std::string& tool, const std::string& path) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"tools/call","params":{"name":")" + tool +
         R"(","arguments":{"path":")" + path +
         R"("}}})"
         "\n";
}

std::string window_call(int id, const std::string& path, std::uint64_t offset, std::uint64_t limit) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"tools/call","params":{"name":"velmora_fs_read","arguments":{"path":")" + path +
         R"(","offset":)" + std::to_string(offset) + R"(,"limit":)" + std::to_string(limit) +
         R"(}}})"
         "\n";
}

// Ten further warm-up rounds run before these and are dropped.
constexpr int kWindowRounds = 200;
constexpr std::uint64_t kLargeFile = 1 << 20;
// 1 MiB / 64 KiB = 16 window calls per paged read of the large file.
constexpr std::uint64_t kWindow = 64 << 10;

// Rounds of: one 1-byte read, one 4 KiB read, the 1 MiB file in 64 KiB windows.
void windows(const Server& server, const std::vector<std::string>& env, const std::string& cwd, const std::string& tiny,
             const std::string& small, const std::string& large) {
  // The initialize request (id 1) and the initialized notification must come before every other
  // request.
  velmora::bench::StdioChild child(server.argv, env, cwd);
  if (!child.started() || !child.call(velmora::bench::initialize_request(1), 1) ||
      !child.send(velmora::bench::kInitialized)) {
    std::fprintf(stderr, "windows: %s did not start\n", server.name);
    return;
  }
  int id = 2;
  bool ok = true;
  // Times one call and then moves id on, so each request carries a fresh id that is passed to call
  // with it. An error marks the printed line with (errors), but timing goes on.
  const auto timed = [&](const std::string& request) {
    const auto start = Clock::now();
    const auto reply = child.call(request, id);
    const double took = velmora::bench::ms_since(start);
    // A plain text search: any reply containing "isError":true counts as a failure.
    if (!reply || reply->find("\"isError\":true") != std::string::npos) ok = false;
    ++id;
    return took;
  };
  std::vector<double> floor;
  std::vector<double> tiny_reads;
  std::vector<double> four;
  std::vector<double> paged;
  // Rounds -10 to -1 run the same requests but are skipped below as warm-up, which leaves
  // kWindowRounds samples of each kind.
  for (int round = -10; round < kWindowRounds; ++round) {
    const double ping = timed(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})" + "\n");
    const double one = timed(window_call(id, tiny, 0, 1));
    const double small_read = timed(window_call(id, small, 0, 4096));
    double whole = 0;
    // The 16 window calls are summed into one paged sample per round.
    for (std::uint64_t offset = 0; offset < kLargeFile; offset += kWindow)
      whole += timed(window_call(id, large, offset, kWindow));
    if (round < 0) continue;  // warming up
    floor.push_back(ping);
    tiny_reads.push_back(one);
    four.push_back(small_read);
    paged.push_back(whole);
  }
  child.finish();
  const double floor_p50 = velmora::bench::percentile(floor, 50);
  const double four_p50 = velmora::bench::percentile(four, 50);
  const double paged_p50 = velmora::bench::percentile(paged, 50);
  const double calls = static_cast<double>(kLargeFile / kWindow);
  // The 4 KiB read's cost above the ping floor, scaled by 1048576 / 4096 = 256 and clamped at 0.
  // With a floor of 0.05 ms and a 4 KiB read of 0.06 ms, share is 2.56 ms and expected is 2.56 +
  // 16 × 0.05 = 3.36 ms, so the goal holds up to 1.2 × 3.36 = 4.032 ms.
  const double share = static_cast<double>(kLargeFile) / 4096.0 * std::max(0.0, four_p50 - floor_p50);
  const double expected = share + calls * floor_p50;
  std::printf(
      "%s p50: ping %.3f ms (floor), 1-byte read %.3f ms, 4 KiB read %.3f ms, 1 MiB in %d windows of 64 KiB "
      "%.3f ms (%.0fx the 4 KiB read for 256x its bytes)%s\n",
      server.name, floor_p50, velmora::bench::percentile(tiny_reads, 50), four_p50, static_cast<int>(calls), paged_p50,
      paged_p50 / four_p50, ok ? "" : "  (errors)");
  std::printf("1 MiB / (its bytes' share of the 4 KiB cost %.3f ms + %d floors %.3f ms) = %.2fx; goal <= 1.2x: %s\n",
              share, static_cast<int>(calls), calls * floor_p50, paged_p50 / expected,
              paged_p50 <= 1.2 * expected ? "met" : "NOT met");
}

// One child per server: the handshake, 20 untimed rounds of list and read, then kRequests timed
// tools/list calls followed by kRequests timed reads.
Figures run(const Server& server, const std::vector<std::string>& env, const std::string& cwd,
            const std::string& file) {
  Figures figures;
  velmora::bench::StdioChild child(server.argv, env, cwd);
  if (!child.started() || !child.call(velmora::bench::initialize_request(1), 1) ||
      !child.send(velmora::bench::kInitialized)) {
    figures.ok = false;
    return figures;
  }
  int id = 2;
  // A few of each first, so both sides have loaded what they lazily load.
  for (int warm = 0; warm < 20; ++warm) {
    (void)child.call(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"tools/list"})"
                         "\n",
                     id);
    ++id;
    (void)child.call(tool_call(id, server.read_tool, file), id);
    ++id;
  }
  // id is bumped in the loop header, after the timed call.
  for (int i = 0; i < kRequests; ++i, ++id) {
    const auto start = Clock::now();
    const auto reply = child.call(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                                      R"(,"method":"tools/list"})"
                                      "\n",
                                  id);
    figures.list.push_back(velmora::bench::ms_since(start));
    if (!reply) figures.ok = false;
  }
  for (int i = 0; i < kRequests; ++i, ++id) {
    const auto start = Clock::now();
    const auto reply = child.call(tool_call(id, server.read_tool, file), id);
    figures.read.push_back(velmora::bench::ms_since(start));
    if (!reply || reply->find("\"isError\":true") != std::string::npos) {
      // Only the first failed reply is printed, since ok is false from then on.
      if (figures.ok) std::fprintf(stderr, "%s: %s\n", server.name, reply ? reply->c_str() : "no reply");
      figures.ok = false;
    }
  }
  child.finish();
  return figures;
}

}  // namespace

int main() {
  if (velmora::bench::mcp_port_taken()) {
    std::fprintf(stderr, "127.0.0.1:47823 is taken: velmora mcp would bridge instead of starting its hub\n");
    return 1;
  }
  // mkdtemp replaces the XXXXXX in the string's own buffer; canonical then makes the home absolute
  // with symlinks resolved, for the paths given to the servers.
  std::string home_pattern = (std::filesystem::temp_directory_path() / "velmora-bench-XXXXXX").string();
  if (!::mkdtemp(home_pattern.data())) return 1;
  const std::filesystem::path home = std::filesystem::canonical(home_pattern);
  const std::filesystem::path work = home / "work";
  std::filesystem::create_directories(work);
  const std::filesystem::path file = work / "sample.txt";
  {
    std::ofstream out(file);
    // Lines are written until there are at least 4096 bytes, then resize_file cuts the file to
    // exactly 4096, possibly mid-line.
    for (int i = 0; out.tellp() < 4096; ++i) out << "line " << i << " of the benchmark file, plain ASCII text\n";
  }
  std::filesystem::resize_file(file, 4096);
  // Both servers run with HOME and XDG_DATA_HOME inside the temporary directory, which is removed
  // at the end.
  const std::vector<std::string> env{"HOME=" + home.string(), "XDG_DATA_HOME=" + (home / "data").string(),
                                     "SPDLOG_LEVEL=off"};

  std::vector<Server> servers{
      {"velmora mcp (hub)", {std::string(VELMORA_BIN_DIR) + "/velmora", "mcp"}, "velmora_fs_read"}};
  // Without a reference server, only velmora is measured and the ratios below are skipped.
  if (const auto reference = velmora::bench::reference_server(work.string())) {
    servers.push_back({"server-filesystem (node)", *reference, "read_text_file"});
  }
  std::printf("%d sequential requests each over stdio; file %s (4096 bytes)\n", kRequests, file.c_str());
  std::vector<Figures> results;
  for (const auto& server : servers) {
    results.push_back(run(server, env, work.string(), file.string()));
    const auto& f = results.back();
    std::printf("%-26s tools/list p50 %7.3f ms p99 %7.3f ms | read p50 %7.3f ms p99 %7.3f ms%s\n", server.name,
                velmora::bench::percentile(f.list, 50), velmora::bench::percentile(f.list, 99),
                velmora::bench::percentile(f.read, 50), velmora::bench::percentile(f.read, 99),
                f.ok ? "" : "  (errors)");
  }
  // results[0] is velmora and results[1] the reference, so a ratio above 1 means velmora was
  // faster.
  if (results.size() == 2) {
    const double list_ratio =
        velmora::bench::percentile(results[1].list, 50) / velmora::bench::percentile(results[0].list, 50);
    const double read_ratio =
        velmora::bench::percentile(results[1].read, 50) / velmora::bench::percentile(results[0].read, 50);
    const double read_p99_ratio =
        velmora::bench::percentile(results[1].read, 99) / velmora::bench::percentile(results[0].read, 99);
    // This first goal holds only if both tools/list and read reach 5x.
    std::printf("p50 ratio (reference / ours): tools/list %.1fx, read %.1fx; goal >= 5x: %s\n", list_ratio, read_ratio,
                list_ratio >= 5 && read_ratio >= 5 ? "met" : "NOT met");
    std::printf("read ratio (reference / ours): p50 %.1fx, p99 %.1fx; goal >= 10x p50, >= 5x p99: %s\n", read_ratio,
                read_p99_ratio, read_ratio >= 10 && read_p99_ratio >= 5 ? "met" : "NOT met");
  }
  const std::filesystem::path tiny = work / "tiny.txt";
  const std::filesystem::path large = work / "large.txt";
  {
    // The temporary stream writes its one byte and closes at the end of the statement.
    std::ofstream(tiny) << "x";
    std::ofstream out(large);
    // Same fill as the 4 KiB file, then cut to exactly kLargeFile bytes.
    for (int i = 0; static_cast<std::uint64_t>(out.tellp()) < kLargeFile; ++i) {
      out << "line " << i << " of the large benchmark file, plain ASCII text\n";
    }
  }
  std::filesystem::resize_file(large, kLargeFile);
  // The window rounds run on velmora alone, since servers[0] is always velmora.
  windows(servers[0], env, work.string(), tiny.string(), file.string(), large.string());

  // The error_code overload reports a failed removal instead of throwing.
  std::error_code ignored;
  std::filesystem::remove_all(home, ignored);
  return 0;
}
