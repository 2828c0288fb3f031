// Machine names and the default-route interface, probed on demand.
#include "platform/host_identity.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <sstream>
#include <utility>

#include "common/text.hpp"
#include "common/unique_fd.hpp"
#include "platform/child_process.hpp"
#include "platform/proc_file.hpp"

namespace velmora::platform {
namespace {

// Limits each run_capture child to 2 s and 64 KiB of output.
constexpr std::chrono::milliseconds kProbeTimeLimit{2000};
constexpr std::string_view kFallbackHostName = "this-computer";

// A whole regular file, read with plain system calls: the status reads two of
// them on every call.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a FIFO placed at the path; the fstat check then
  // rejects anything but a regular file.
  common::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (!file) return std::nullopt;
  struct stat info {};
  if (::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string text;
  char block[4096];
  for (;;) {
    const ssize_t got = ::read(file.get(), block, sizeof block);
    // An interrupted read is retried. Any other error discards the text read so far.
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(block, static_cast<std::size_t>(got));
  }
}

// The route table stays open: the lookup of its path through /proc costs more
// than printing the table, and the status reads it on every call.
std::optional<std::string> read_route_table(const std::filesystem::path& path) {
  constexpr std::string_view kProcRoutes = "/proc/net/route";
  // Only the exact path /proc/net/route uses the held file; any other path, as in tests, is read
  // afresh.
  if (path != kProcRoutes) return read_small_file(path);
  // The function-local static is built once, on the first call, and shared by every later call.
  static HeldProcFile* const held = new HeldProcFile(std::string(kProcRoutes));  // never destroyed: read at exit too
  return held->read();
}

std::optional<std::string> nonempty(std::string text) {
  if (text.empty()) return std::nullopt;
  return text;
}

std::optional<std::string> system_host_name() {
  // One byte beyond the size given to gethostname stays zero, so the buffer is terminated even
  // when the name is truncated.
  char buffer[HOST_NAME_MAX + 2] = {};
  if (::gethostname(buffer, sizeof buffer - 1) != 0) return std::nullopt;
  return nonempty(common::trim(common::utf8_lossy(buffer)));
}

// Splits a line into whitespace-separated fields.
std::vector<std::string_view> fields_of(std::string_view line) {
  // Only spaces and tabs separate fields, and runs of them collapse. "eth0\t00000000  0102" gives
  // {"eth0", "00000000", "0102"}, never an empty field.
  std::vector<std::string_view> fields;
  std::size_t at = 0;
  while (at < line.size()) {
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    const std::size_t start = at;
    while (at < line.size() && line[at] != ' ' && line[at] != '\t') ++at;
    if (at > start) fields.push_back(line.substr(start, at - start));
  }
  return fields;
}

std::optional<unsigned long> hex_field(std::string_view text) {
  // An empty field, one over 16 digits, or any non-hex character gives nothing; "0003" gives 3.
  if (text.empty() || text.size() > 16) return std::nullopt;
  unsigned long value = 0;
  for (const char c : text) {
    int digit = 0;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = value * 16 + static_cast<unsigned long>(digit);
  }
  return value;
}

}  // namespace

common::ordered_json to_json(const HostIdentity& identity) {
  common::ordered_json out = common::ordered_json::object();
  out["computerName"] = identity.computer_name;
  out["serverName"] = identity.server_name;
  out["network"] = identity.network;
  return out;
}

std::optional<std::string> run_capture(const std::string& program, const std::vector<std::string>& args) {
  // The program name becomes argv[0]. Any failure reported by run_child yields nothing.
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());
  ChildOptions options;
  options.time_limit = kProbeTimeLimit;
  options.max_output_bytes = 64 * 1024;
  auto result = run_child(argv, options);
  if (!result) return std::nullopt;
  return nonempty(common::trim(common::utf8_lossy(result->out)));
}

std::optional<std::string> env_trimmed(const char* name) {
  const char* value = std::getenv(name);
  // Unlike the other name sources, invalid UTF-8 rejects the value outright rather than replacing
  // it.
  if (value == nullptr || !common::is_valid_utf8(value)) return std::nullopt;
  return nonempty(common::trim(value));
}

std::string host_name() {
  // Each source is tried only when the one before gives nothing. All of them return non-empty
  // text, so the result is never empty.
  if (auto name = system_host_name()) return *name;
  if (auto name = env_trimmed("HOSTNAME")) return *name;
  if (auto name = env_trimmed("COMPUTERNAME")) return *name;
  return std::string(kFallbackHostName);
}

std::optional<std::string> pretty_hostname_from_machine_info(std::string_view text) {
  std::istringstream lines{std::string(text)};
  std::string line;
  while (std::getline(lines, line)) {
    std::string_view rest = common::trim_view(line);
    constexpr std::string_view kKey = "PRETTY_HOSTNAME=";
    // The first PRETTY_HOSTNAME line decides; later ones are never looked at, even when that value
    // turns out blank.
    if (!rest.starts_with(kKey)) continue;
    rest.remove_prefix(kKey.size());
    // The file uses shell quoting; a value is bare or in one pair of quotes.
    if (rest.size() >= 2 && (rest.front() == '"' || rest.front() == '\'') && rest.back() == rest.front()) {
      rest = rest.substr(1, rest.size() - 2);
    }
    std::string value;
    for (std::size_t i = 0; i < rest.size(); ++i) {
      if (rest[i] == '\\' && i + 1 < rest.size()) ++i;
      value += rest[i];
    }
    return nonempty(common::trim(common::utf8_lossy(value)));
  }
  return std::nullopt;
}

std::string default_route_interface(std::string_view proc_net_route) {
  constexpr unsigned long kRouteUp = 0x1;
  std::string best;
  unsigned long best_metric = 0;
  bool first_line = true;
  std::size_t at = 0;
  while (at < proc_net_route.size()) {
    std::size_t end = proc_net_route.find('\n', at);
    if (end == std::string_view::npos) end = proc_net_route.size();
    const std::string_view line = proc_net_route.substr(at, end - at);
    at = end + 1;
    // The first line is skipped whatever it holds.
    if (std::exchange(first_line, false)) continue;  // the column header
    // Iface Destination Gateway Flags RefCnt Use Metric Mask ...
    const auto fields = fields_of(line);
    // The mask is field 7, so shorter lines are skipped.
    if (fields.size() < 8) continue;
    const auto destination = hex_field(fields[1]);
    const auto flags = hex_field(fields[3]);
    const auto mask = hex_field(fields[7]);
    unsigned long metric = 0;
    // Digits only and at most 9 of them, so stoul cannot throw or overflow.
    const bool metric_ok = std::all_of(fields[6].begin(), fields[6].end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!destination || !flags || !mask || !metric_ok || fields[6].size() > 9) continue;
    metric = std::stoul(std::string(fields[6]));
    // Only up default routes qualify. "eth0 00000000 0102A8C0 0003 0 0 100 00000000" has
    // destination 0, mask 0 and flags 3 with the up bit set, so it is a candidate with metric 100.
    if (*destination != 0 || *mask != 0 || (*flags & kRouteUp) == 0) continue;
    // Only a strictly lower metric replaces the best; on a tie the earlier line wins.
    if (best.empty() || metric < best_metric) {
      best = common::utf8_lossy(fields[0]);
      best_metric = metric;
    }
  }
  return best;
}

HostIdentity read_host_identity() { return read_host_identity(HostProbeSources{}); }

HostIdentity read_host_identity(const HostProbeSources& sources) {
  HostIdentity identity;
  // Read where hostnamectl keeps it: asking hostnamectl costs a D-Bus round trip
  // per status call, and it is absent on machines without systemd.
  std::optional<std::string> computer;
  // Without a machine-info file or its key, the computer name falls back to the host name, so it
  // is never empty.
  if (auto text = read_small_file(sources.machine_info)) computer = pretty_hostname_from_machine_info(*text);
  identity.server_name = host_name();
  identity.computer_name = computer ? *computer : identity.server_name;
  // An unreadable route table leaves network empty.
  if (auto routes = read_route_table(sources.proc_net_route)) {
    identity.network = default_route_interface(*routes);
  }
  return identity;
}

}  // namespace velmora::platform
