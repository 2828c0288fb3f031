// Reading and parsing one control-API request.
#include "server/internal/http_request.hpp"

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace velmora::server {
namespace {

using common::codes::kBadRequest;

// The blank line that ends a head. RequestAssembler searches for it, and it may arrive split
// across reads.
constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Length of the UTF-8 sequence at `at` when it encodes a White_Space character, else 0.
// The text is already valid UTF-8 (decoded with replacement).
std::size_t white_space_at(std::string_view text, std::size_t at) {
  // The length comes from the lead byte: below 0x80 is 1 byte, 110xxxxx is 2, 1110xxxx is 3, and
  // anything else is 4. U+00A0 is C2 A0: 0xC2 >> 5 is 6, so the length is 2 and cp = (0x02 << 6) |
  // 0x20 = 0xA0.
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  // A sequence cut short by the end of the text counts as not white space, rather than reading
  // past the end.
  if (at + length > text.size()) return 0;
  char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return common::is_unicode_white_space(cp) ? length : 0;
}

// Words of `text` separated by runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  // Leading, trailing and repeated separators produce no empty words, so "  GET\t /x " gives "GET"
  // and "/x". Other bytes advance one at a time, so a multi-byte non-space character stays inside
  // its word.
  std::vector<std::string_view> words;
  std::size_t at = 0;
  std::size_t word_start = std::string_view::npos;
  while (at < text.size()) {
    const std::size_t space = white_space_at(text, at);
    if (space > 0) {
      if (word_start != std::string_view::npos) words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
      at += space;
      continue;
    }
    if (word_start == std::string_view::npos) word_start = at;
    ++at;
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

// An unsigned decimal: optional "+", then digits only, no overflow.
std::optional<std::size_t> parse_content_length(std::string_view text) {
  // "+42" gives 42, while "", "+", "-1" and "4 2" fail. The check runs before multiplying, so
  // value * 10 + digit never exceeds SIZE_MAX.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::size_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::size_t>(c - '0');
    if (value > (SIZE_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace

// Returns the byte offset and byte length of the first white-space character; bearer_token_matches
// uses it to split the scheme from the token.
std::optional<WhiteSpaceAt> find_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (const std::size_t length = white_space_at(text, at); length > 0) return WhiteSpaceAt{at, length};
  }
  return std::nullopt;
}

// parse_request_head stores names lowercased, so callers must pass lowercase names. The name is
// copied into a std::string for the lookup.
const std::string* HttpRequest::header(std::string_view name) const {
  const auto found = headers.find(std::string(name));
  return found == headers.end() ? nullptr : &found->second;
}

// Retries only on EINTR. 0 means the peer closed the connection, and -1 covers any other error,
// which callers treat as a failed read.
long SocketSource::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(m_fd, buffer, size, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

// Returns 0 once the string is used up, which read_http_request takes as end of stream.
long StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, m_rest.size());
  std::memcpy(buffer, m_rest.data(), n);
  m_rest.remove_prefix(n);
  return static_cast<long>(n);
}

// The head is decoded lossily to UTF-8 first, so invalid bytes never fail parsing. Lines split on
// CRLF only, a line without a colon is skipped, and a repeated header keeps its last value.
common::Result<HttpRequest> parse_request_head(std::string_view raw_head) {
  const std::string head = common::utf8_lossy(raw_head);
  std::vector<std::string_view> lines;
  for (std::string_view rest(head);;) {
    const auto end = rest.find("\r\n");
    lines.push_back(rest.substr(0, end));
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 2);
  }
  if (lines.empty()) return common::fail(kBadRequest, "Missing request line.");
  const auto words = split_white_space(lines.front());
  if (words.empty()) return common::fail(kBadRequest, "Missing method.");
  // The request line needs a method and a target but no version word, so "GET /health" is
  // accepted.
  if (words.size() < 2) return common::fail(kBadRequest, "Missing path.");

  HttpRequest request;
  request.method = std::string(words[0]);
  const std::string_view target = words[1];
  const auto question = target.find('?');
  // Only the path is percent-decoded; the query is kept exactly as sent.
  request.path = common::utf8_lossy(common::percent_decode(target.substr(0, question)));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[common::ascii_lower(common::trim_view(lines[i].substr(0, colon)))] =
        std::string(common::trim_view(lines[i].substr(colon + 1)));
  }

  // A Transfer-Encoding that contains "chunked" anywhere, in any case, is refused, because only
  // Content-Length bodies are read.
  if (const auto* encoding = request.header("transfer-encoding");
      encoding && common::ascii_lower(*encoding).find("chunked") != std::string::npos) {
    return common::fail(kBadRequest, "Chunked requests are not supported.");
  }
  return request;
}

void RequestAssembler::feed(std::string_view bytes) {
  // Input after a result is set is ignored. In the body phase only the bytes still owed are taken,
  // so bytes beyond Content-Length are dropped.
  if (done() || bytes.empty()) return;
  if (m_in_body) {
    const std::size_t take = std::min(bytes.size(), m_body_length - m_request.body.size());
    m_request.body.append(bytes.substr(0, take));
    if (m_request.body.size() == m_body_length) finish(std::move(m_request));
    return;
  }
  // A terminator may straddle the previous piece and this one.
  const std::size_t search_from = m_head.size() >= kHeadEnd.size() ? m_head.size() - (kHeadEnd.size() - 1) : 0;
  m_head.append(bytes);
  const auto end = m_head.find(kHeadEnd, search_from);
  // A terminator found beyond kMaxRequestHead still counts as too large.
  if (end != std::string::npos && end + kHeadEnd.size() <= kMaxRequestHead) {
    head_complete(end + kHeadEnd.size());
    return;
  }
  // The same verdict as reading byte by byte: a head ends within its limit or not at all.
  if (end != std::string::npos || m_head.size() >= kMaxRequestHead) {
    finish(common::fail(kBadRequest, "Request headers are too large."));
  }
}

void RequestAssembler::head_complete(std::size_t head_size) {
  // Bytes after the terminator are the first body bytes. They are saved before the head is cut and
  // fed back once the body length is known.
  const std::string after = m_head.substr(head_size);
  m_head.resize(head_size);
  auto request = parse_request_head(m_head);
  m_head = {};
  if (!request) return finish(std::move(request));
  const auto* length_text = request->header("content-length");
  // Without Content-Length the request has no body and is done, even for a POST.
  if (!length_text) return finish(std::move(request));
  const auto length = parse_content_length(*length_text);
  if (!length) return finish(common::fail(kBadRequest, "Content-Length is invalid."));
  if (*length > kMaxRequestBody) return finish(common::fail(kBadRequest, "Request body is too large."));
  m_request = std::move(*request);
  m_body_length = *length;
  m_in_body = true;
  // A length of 0 has to finish here: feed ignores an empty piece, so the body would otherwise
  // never complete.
  if (m_body_length == 0) return finish(std::move(m_request));
  m_request.body.reserve(m_body_length);
  feed(after);
}

void RequestAssembler::end_of_stream() {
  if (done()) return;
  finish(common::fail(kBadRequest, m_in_body ? "Incomplete request body." : "Incomplete request."));
}

void RequestAssembler::read_failed() {
  if (done()) return;
  finish(common::fail(kBadRequest, m_in_body ? "Incomplete request body." : "Could not read the request."));
}

// Lets a source that must not read past the request ask only for bytes that are surely part of it.
// A head ending "\r\n\r" needs 1 more byte, one ending "\r\n" needs 2, and one with no partial
// terminator needs 4.
std::size_t RequestAssembler::bytes_certainly_needed() const {
  if (done()) return 0;
  if (m_in_body) return m_body_length - m_request.body.size();
  // The head's end is at least the rest of a terminator away.
  for (std::size_t matched = kHeadEnd.size() - 1; matched > 0; --matched) {
    if (m_head.ends_with(kHeadEnd.substr(0, matched))) return kHeadEnd.size() - matched;
  }
  return kHeadEnd.size();
}

common::Result<HttpRequest> RequestAssembler::take() {
  // Calling take before done(), or a second time, gives "Incomplete request.", because the result
  // is moved out and reset.
  if (!m_result) return common::fail(kBadRequest, "Incomplete request.");
  auto result = std::move(*m_result);
  m_result.reset();
  return result;
}

common::Result<HttpRequest> read_http_request(ByteSource& source) {
  RequestAssembler assembler;
  std::array<char, 16384> buffer;
  // A source that may read past the request gets whole buffers; any other source reads at most
  // bytes_certainly_needed, so no byte after the request is consumed. A read error and end of
  // stream both finish the assembler, which ends the loop.
  while (!assembler.done()) {
    const std::size_t want =
        source.may_read_past_request() ? buffer.size() : std::min(buffer.size(), assembler.bytes_certainly_needed());
    const long got = source.read(buffer.data(), want);
    if (got < 0) {
      assembler.read_failed();
    } else if (got == 0) {
      assembler.end_of_stream();
    } else {
      assembler.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
    }
  }
  return assembler.take();
}

}  // namespace velmora::server
