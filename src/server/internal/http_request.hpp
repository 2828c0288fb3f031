// The control API's own HTTP/1.1 request reader: one request per connection, head
// read byte by byte so that no body byte is consumed, bounded head and body.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace velmora::server {

inline constexpr std::size_t kMaxRequestHead = 16384;
inline constexpr std::size_t kMaxRequestBody = 262144;

struct HttpRequest {
  std::string method;                          // as sent; case matters
  std::string path;                            // percent-decoded, then read as UTF-8 with replacement
  std::string query;                           // after the first "?", not decoded
  std::map<std::string, std::string> headers;  // lower-cased trimmed name -> trimmed value
  std::string body;

  // The header's value, or nullptr when absent.
  [[nodiscard]] const std::string* header(std::string_view name) const;
};

// Where the request bytes come from.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `buffer`: the count, 0 at end of stream, -1 on an error
  // (a timeout included). Interrupted reads are retried inside.
  virtual long read(char* buffer, std::size_t size) = 0;
};

// A connected socket whose timeouts are already set.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(int fd) : m_fd(fd) {}
  long read(char* buffer, std::size_t size) override;

 private:
  int m_fd;
};

// Bytes held in memory (tests and fuzzing).
class StringSource final : public ByteSource {
 public:
  explicit StringSource(std::string_view bytes) : m_rest(bytes) {}
  long read(char* buffer, std::size_t size) override;

 private:
  std::string_view m_rest;
};

// Reads and parses one request; failures are BAD_REQUEST with the reader's texts.
[[nodiscard]] common::Result<HttpRequest> read_http_request(ByteSource& source);

// Parses a complete head (request line and headers, ending with CR LF CR LF).
[[nodiscard]] common::Result<HttpRequest> parse_request_head(std::string_view head);

struct WhiteSpaceAt {
  std::size_t position;
  std::size_t length;  // bytes of the character
};

// The first White_Space character of valid UTF-8 text.
[[nodiscard]] std::optional<WhiteSpaceAt> find_white_space(std::string_view text);

}  // namespace velmora::server
