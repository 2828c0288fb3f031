// The control API's request reader over bytes in memory.
#include <gtest/gtest.h>

#include "server/internal/http_request.hpp"
#include "server/internal/http_response.hpp"

namespace velmora::server {
namespace {

// Runs the blocking reader over an in-memory StringSource; the piece-by-piece test compares
// RequestAssembler against what this returns for the same bytes.
common::Result<HttpRequest> read(std::string_view bytes) {
  StringSource source(bytes);
  return read_http_request(source);
}

// A head of exactly `size` bytes: request line, one padding header, blank line.
std::string head_of_size(std::size_t size) {
  // The fixed parts are 29 bytes before the padding and 4 after it, so head_of_size(16384) pads
  // with 16351 'a's; a size under 33 would wrap the unsigned subtraction.
  const std::string start = "GET /health HTTP/1.1\r\nX-Pad: ";
  const std::string end = "\r\n\r\n";
  return start + std::string(size - start.size() - end.size(), 'a') + end;
}

TEST(HttpRequestReader, ParsesLineHeadersAndBody) {
  // Covers trimming of header names and values, a later duplicate replacing an earlier one under a
  // case-insensitive name, a line without a colon being skipped, a leading plus in Content-Length,
  // a body cut at Content-Length that leaves the trailing bytes unread, and percent-decoding of
  // the path but not of the query.
  const auto request = read(
      "POST /api/v1/terminals/ws%5F1/input?force=1&x HTTP/1.1\r\n"
      "  Content-Type :  application/json  \r\n"
      "X-Twice: first\r\n"
      "x-twice: second\r\n"
      "no colon here\r\n"
      "Content-Length: +5\r\n"
      "\r\n"
      "hellotrailing");
  ASSERT_TRUE(request) << request.error().message;
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->path, "/api/v1/terminals/ws_1/input");
  EXPECT_EQ(request->query, "force=1&x");
  EXPECT_EQ(*request->header("content-type"), "application/json");
  EXPECT_EQ(*request->header("x-twice"), "second");
  EXPECT_EQ(request->body, "hello");
}

TEST(HttpRequestReader, LimitsAndErrors) {
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // empty: accepted
    std::size_t body_size = 0;
  };
  const std::string big_body(262144, 'b');
  // The head limit is 16384 bytes counting the blank line, and the body limit is 262144. The
  // second case stops 4 bytes early and adds five 'a's, giving 16385 bytes with no terminator, so
  // the size limit must fire rather than the end-of-stream error. Transfer-Encoding is refused
  // when any listed coding is chunked, whatever its case, and a request line may lack the version.
  const Case kCases[] = {
      {"head of exactly 16384 bytes", head_of_size(16384), ""},
      {"one byte more without the terminator", head_of_size(16384).substr(0, 16380) + "aaaaa",
       "Request headers are too large."},
      {"head of 16385 bytes", head_of_size(16385), "Request headers are too large."},
      {"end of stream in the head", "GET / HTTP/1.1\r\n", "Incomplete request."},
      {"nothing at all", "", "Incomplete request."},
      {"blank request line", "\r\n\r\n", "Missing method."},
      {"method only", "GET\r\n\r\n", "Missing path."},
      {"method and path without version", "GET /health\r\n\r\n", ""},
      {"chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, Chunked\r\n\r\n", "Chunked requests are not supported."},
      {"gzip alone is fine", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n", ""},
      {"largest body", "POST / HTTP/1.1\r\nContent-Length: 262144\r\n\r\n" + big_body, "", 262144},
      {"body too large", "POST / HTTP/1.1\r\nContent-Length: 262145\r\n\r\n" + big_body + "b",
       "Request body is too large."},
      {"plus sign", "POST / HTTP/1.1\r\nContent-Length: +5\r\n\r\n12345", "", 5},
      {"negative", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", "Content-Length is invalid."},
      {"trailing letter", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n12345", "Content-Length is invalid."},
      {"empty value", "POST / HTTP/1.1\r\nContent-Length:\r\n\r\n", "Content-Length is invalid."},
      {"plus alone", "POST / HTTP/1.1\r\nContent-Length: +\r\n\r\n", "Content-Length is invalid."},
      {"overflow", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999999\r\n\r\n", "Content-Length is invalid."},
      {"short body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345", "Incomplete request body."},
      {"zero length", "POST / HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto request = read(c.bytes);
    // An empty expected error means the request must parse and carry exactly body_size bytes of
    // body.
    if (c.error.empty()) {
      ASSERT_TRUE(request) << request.error().message;
      EXPECT_EQ(request->body.size(), c.body_size);
    } else {
      ASSERT_FALSE(request);
      // Every rejection is a kBadRequest AppError, and its message is compared in full.
      EXPECT_EQ(request.error(), common::new_app_error(common::codes::kBadRequest, c.error));
    }
  }
}

// The poller feeds whatever each read brought: the outcome must not depend on
// where the pieces were cut (a terminator split across two, a limit reached
// in the middle of one).
TEST(HttpRequestReader, PiecesGiveTheSameRequestWhereverTheyAreCut) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases sit on boundaries: the exact and one-over head sizes, a stream ending on a lone CR
  // after a CR LF, a bare CR between blank lines, and errors that must come out identical.
  const Case kCases[] = {
      {"head and body", "POST /a?b HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello and more"},
      {"head only, bytes after it", "GET /health HTTP/1.1\r\n\r\nnext"},
      {"head of exactly 16384 bytes", head_of_size(16384)},
      {"head of 16385 bytes", head_of_size(16385)},
      {"CR LF CR without LF", "GET / HTTP/1.1\r\nX: y\r\n\r"},
      {"blank lines inside", "GET / HTTP/1.1\r\n\r\r\n\r\n"},
      {"short body", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\n12345"},
      {"bad length", "POST / HTTP/1.1\r\nContent-Length: 5x\r\n\r\n12345"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const auto whole = read(c.bytes);
    // Pieces of 1, 2, 3 and 5 bytes cut the CR LF CR LF terminator at every offset, and because
    // 16384 is not a multiple of 3 or 5, those sizes also reach the head limit inside a piece;
    // 4096 feeds the large heads in page-sized blocks.
    for (const std::size_t piece : {1, 2, 3, 5, 4096}) {
      SCOPED_TRACE(piece);
      RequestAssembler assembler;
      // Feeding stops once the assembler reports done, as the poller would, so bytes past a
      // complete request are never handed over.
      for (std::size_t at = 0; at < c.bytes.size() && !assembler.done(); at += piece) {
        assembler.feed(std::string_view(c.bytes).substr(at, piece));
      }
      // end_of_stream is sent even after done, so it must leave a finished request unchanged and
      // turn an unfinished one into the same error the blocking reader gives.
      assembler.end_of_stream();
      const auto pieced = assembler.take();
      ASSERT_EQ(pieced.has_value(), whole.has_value());
      if (!whole) {
        EXPECT_EQ(pieced.error(), whole.error());
        continue;
      }
      EXPECT_EQ(pieced->method, whole->method);
      EXPECT_EQ(pieced->path, whole->path);
      EXPECT_EQ(pieced->query, whole->query);
      EXPECT_EQ(pieced->headers, whole->headers);
      EXPECT_EQ(pieced->body, whole->body);
    }
  }
}

TEST(HttpRequestReader, HeadIsNotReadPastItsEnd) {
  // Without Content-Length the bytes after the head stay unread.
  StringSource source("GET / HTTP/1.1\r\n\r\nnext");
  ASSERT_TRUE(read_http_request(source));
  char rest[8] = {};
  // The source still holds exactly the 4 bytes after the blank line, which shows the reader
  // stopped at the end of the head.
  EXPECT_EQ(source.read(rest, sizeof rest), 4);
  EXPECT_EQ(std::string(rest, 4), "next");
}

TEST(HttpRequestReader, PathDecoding) {
  struct Case {
    const char* target;
    std::string path;
  };
  // Hex digits are accepted in either case, and a percent sign without two hex digits after it
  // stays literal. Decoded bytes that form valid UTF-8 are kept, an invalid byte becomes U+FFFD
  // encoded as EF BF BD, and escapes after the question mark never reach the path.
  const Case kCases[] = {
      {"/a%5Fb", "/a_b"},
      {"/a%5fb", "/a_b"},
      {"/100%", "/100%"},
      {"/a%5", "/a%5"},
      {"/a%zz", "/a%zz"},
      {"/%41%42", "/AB"},
      {"/caf%C3%A9", "/caf\xC3\xA9"},
      {"/bad%FF", "/bad\xEF\xBF\xBD"},
      {"/x?y%5F", "/x"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.target);
    const auto request = read(std::string("GET ") + c.target + " HTTP/1.1\r\n\r\n");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->path, c.path);
  }
}

TEST(HttpResponse, HeadAndStatusMapping) {
  // 15 is the length of {"status":"ok"}, and the head ends with Connection: close, so this reply
  // does not keep the connection open.
  EXPECT_EQ(format_response(json_reply(common::json{{"status", "ok"}})),
            "HTTP/1.1 200 OK\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: 15\r\n"
            "Connection: close\r\n\r\n{\"status\":\"ok\"}");
  struct Case {
    std::string_view code;
    std::uint16_t status;
    std::string_view reason;
  };
  // Any code not listed, ANYTHING here, falls to 500 with the phrase Error, and every body echoes
  // the code and message as JSON.
  const Case kCases[] = {
      {"NOT_FOUND", 404, "Not Found"},
      {"BAD_REQUEST", 400, "Bad Request"},
      {"UNAUTHORIZED", 401, "Unauthorized"},
      {"NEEDS_CONFIRM", 409, "Conflict"},
      {"SHELL_UNAVAILABLE", 400, "Bad Request"},
      {"TERMINAL_START_FAILED", 400, "Bad Request"},
      {"PTY_ERROR", 500, "Error"},
      {"ANYTHING", 500, "Error"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.code);
    const auto reply = error_reply(common::new_app_error(c.code, "m"));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reason_phrase(reply.status), c.reason);
    EXPECT_EQ(reply.body, "{\"code\":\"" + std::string(c.code) + "\",\"message\":\"m\"}");
  }
  // reason_phrase also knows statuses that no error code maps to, such as 201 for a created
  // terminal.
  EXPECT_EQ(reason_phrase(201), "Created");
}

}  // namespace
}  // namespace velmora::server
