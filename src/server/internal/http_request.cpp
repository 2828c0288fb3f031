// Reading and parsing one control-API request.
#include "server/internal/http_request.hpp"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "common/text.hpp"

namespace velmora::server {
namespace {

using common::codes::kBadRequest;

constexpr std::string_view kHeadEnd = "\r\n\r\n";

// Length of the UTF-8 sequence at `at` when it encodes a White_Space character, else 0.
// The text is already valid UTF-8 (decoded with replacement).
std::size_t white_space_at(std::string_view text, std::size_t at) {
  const auto lead = static_cast<unsigned char>(text[at]);
  std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : 4;
  if (at + length > text.size()) return 0;
  char32_t cp = length == 1 ? lead : length == 2 ? (lead & 0x1F) : length == 3 ? (lead & 0x0F) : (lead & 0x07);
  for (std::size_t i = 1; i < length; ++i) cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
  return common::is_unicode_white_space(cp) ? length : 0;
}

// Words of `text` separated by runs of white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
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

std::optional<WhiteSpaceAt> find_white_space(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    if (const std::size_t length = white_space_at(text, at); length > 0) return WhiteSpaceAt{at, length};
  }
  return std::nullopt;
}

const std::string* HttpRequest::header(std::string_view name) const {
  const auto found = headers.find(std::string(name));
  return found == headers.end() ? nullptr : &found->second;
}

long SocketSource::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::recv(m_fd, buffer, size, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno != EINTR) return -1;
  }
}

long StringSource::read(char* buffer, std::size_t size) {
  const std::size_t n = std::min(size, m_rest.size());
  std::memcpy(buffer, m_rest.data(), n);
  m_rest.remove_prefix(n);
  return static_cast<long>(n);
}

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
  if (words.size() < 2) return common::fail(kBadRequest, "Missing path.");

  HttpRequest request;
  request.method = std::string(words[0]);
  const std::string_view target = words[1];
  const auto question = target.find('?');
  request.path = common::utf8_lossy(common::percent_decode(target.substr(0, question)));
  if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));

  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string_view::npos) continue;
    request.headers[common::ascii_lower(common::trim_view(lines[i].substr(0, colon)))] =
        std::string(common::trim_view(lines[i].substr(colon + 1)));
  }

  if (const auto* encoding = request.header("transfer-encoding");
      encoding && common::ascii_lower(*encoding).find("chunked") != std::string::npos) {
    return common::fail(kBadRequest, "Chunked requests are not supported.");
  }
  return request;
}

common::Result<HttpRequest> read_http_request(ByteSource& source) {
  std::string head;
  for (;;) {
    if (head.size() >= kHeadEnd.size() && head.ends_with(kHeadEnd)) break;
    if (head.size() >= kMaxRequestHead) return common::fail(kBadRequest, "Request headers are too large.");
    char byte = 0;
    const long got = source.read(&byte, 1);
    if (got < 0) return common::fail(kBadRequest, "Could not read the request.");
    if (got == 0) return common::fail(kBadRequest, "Incomplete request.");
    head.push_back(byte);
  }

  auto request = parse_request_head(head);
  if (!request) return request;

  const auto* length_text = request->header("content-length");
  if (!length_text) return request;
  const auto length = parse_content_length(*length_text);
  if (!length) return common::fail(kBadRequest, "Content-Length is invalid.");
  if (*length > kMaxRequestBody) return common::fail(kBadRequest, "Request body is too large.");
  request->body.resize(*length);
  std::size_t filled = 0;
  while (filled < *length) {
    const long got = source.read(request->body.data() + filled, *length - filled);
    if (got <= 0) return common::fail(kBadRequest, "Incomplete request body.");
    filled += static_cast<std::size_t>(got);
  }
  return request;
}

}  // namespace velmora::server
