// The control API's own HTTP/1.1 request reader: one request per connection,
// assembled from bytes as they arrive, bounded head and body.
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
  // Whether bytes past the request's end may be consumed. A connection carries
  // one request, so a socket may be read in large pieces; other sources keep
  // what follows the request for their next reader.
  [[nodiscard]] virtual bool may_read_past_request() const { return false; }
};

// A connected socket whose timeouts are already set.
class SocketSource final : public ByteSource {
 public:
  explicit SocketSource(int fd) : m_fd(fd) {}
  long read(char* buffer, std::size_t size) override;
  [[nodiscard]] bool may_read_past_request() const override { return true; }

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

// One request built from pieces of bytes in the order they arrive, by a reader
// that owns no thread (the connection poller) or by read_http_request.
class RequestAssembler {
 public:
  // Bytes past the request's end are ignored.
  void feed(std::string_view bytes);
  // The stream ended, or a read failed, before the request was whole.
  void end_of_stream();
  void read_failed();

  // A request or a failure is ready to take.
  [[nodiscard]] bool done() const { return m_result.has_value(); }
  // The fewest bytes the request still needs: reading no more never passes its end.
  [[nodiscard]] std::size_t bytes_certainly_needed() const;
  // Once done(): the request, or BAD_REQUEST with the reader's texts.
  [[nodiscard]] common::Result<HttpRequest> take();

 private:
  void head_complete(std::size_t head_size);
  void finish(common::Result<HttpRequest> result) { m_result = std::move(result); }

  std::string m_head;  // the head so far, with any bytes that followed it
  bool m_in_body = false;
  HttpRequest m_request;  // once the head is parsed
  std::size_t m_body_length = 0;
  std::optional<common::Result<HttpRequest>> m_result;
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
