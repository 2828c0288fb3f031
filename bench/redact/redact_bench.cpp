// Times redact_secrets on 64 KiB texts of the kinds tool results carry (source
// code, terminal output with environment lines, JSON, a key file's base64) and
// prints each against a floor measured in the same run: one copy of the text with
// a byte scan over it, the least any redaction must do.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "control/internal/redact.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kTextSize = 64 * 1024;
constexpr int kRounds = 400;

std::string repeat_to_size(const std::string& piece) {
  std::string text;
  while (text.size() < kTextSize) text += piece;
  text.resize(kTextSize);
  return text;
}

struct Sample {
  const char* name;
  std::string text;
};

std::vector<Sample> samples() {
  return {
      {"source code",
       repeat_to_size("export interface Session {\n  token: string;\n  password?: string;\n}\n"
                      "const client = new Client({ apiKey: process.env.API_KEY, retries: 3 });\n"
                      "for (let i = 0; i < items.length; ++i) { total += items[i].price * items[i].count; }\n")},
      {"terminal output",
       repeat_to_size("$ env | sort\nHOME=/home/u\nPATH=/usr/local/bin:/usr/bin:/bin\nGITHUB_TOKEN=ghp_"
                      "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\nLANG=C.UTF-8\n$ ls -la\ndrwxr-xr-x  5 u u 4096 "
                      "Dec 16 10:00 src\n-rw-r--r--  1 u u  812 Dec 16 10:00 package.json\n")},
      {"json", repeat_to_size(R"({"id":12,"name":"build","user":"bob","password":"hunter2","url":)"
                              R"("https://bob:pw@host/x","tags":["a","b"],"ok":true})"
                              "\n")},
      {"key body", repeat_to_size("MIIEowIBAAKCAQEAx1y2zQm9keSBvZiB0aGUga2V5MIIEowIBAAKCAQEAx1y2zQm9keSBv\n")},
      {"prose", repeat_to_size("The quick brown fox jumps over the lazy dog; secrets stay out. ")},
      {"plain lines", repeat_to_size("line 12 of the benchmark file, plain ASCII text\n")},
  };
}

template <typename F>
double seconds_for(F&& run) {
  const auto start = Clock::now();
  for (int round = 0; round < kRounds; ++round) run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

}  // namespace

int main() {
  std::size_t sink = 0;
  std::printf("%-16s %12s %12s %8s\n", "text", "redact MB/s", "floor MB/s", "ratio");
  for (const auto& sample : samples()) {
    const double megabytes = static_cast<double>(sample.text.size()) * kRounds / (1024.0 * 1024.0);
    const double floor = seconds_for([&] {
      std::string copy = sample.text;
      sink += static_cast<std::size_t>(std::count(copy.begin(), copy.end(), '='));
    });
    const double redact = seconds_for([&] { sink += velmora::control::redact_secrets(sample.text).size(); });
    std::printf("%-16s %12.1f %12.1f %7.1fx\n", sample.name, megabytes / redact, megabytes / floor, redact / floor);
  }

  // The same texts with a full set of known values, as a terminal that has
  // shown many secrets has: the automaton adds one step per byte.
  velmora::control::KnownSecrets known;
  std::vector<std::pair<std::string, std::string>> values;
  for (std::size_t i = 0; i < velmora::control::KnownSecrets::kLearnedLimit; ++i) {
    values.emplace_back("VALUE_" + std::to_string(i) + "_TOKEN", "Zq9wE3rT5yU7-" + std::to_string(i * 7919));
  }
  known.add_named_values(values);
  std::printf("%-16s %12s %12s %8s\n", "known values", "redact MB/s", "floor MB/s", "ratio");
  for (const auto& sample : samples()) {
    const double megabytes = static_cast<double>(sample.text.size()) * kRounds / (1024.0 * 1024.0);
    const double floor = seconds_for([&] {
      std::string copy = sample.text;
      sink += static_cast<std::size_t>(std::count(copy.begin(), copy.end(), '='));
    });
    const double redact = seconds_for([&] { sink += velmora::control::redact_secrets(sample.text, &known).size(); });
    std::printf("%-16s %12.1f %12.1f %7.1fx\n", sample.name, megabytes / redact, megabytes / floor, redact / floor);
  }
  return sink == 0 ? 1 : 0;
}
