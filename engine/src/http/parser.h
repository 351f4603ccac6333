// Feeds received bytes to http-parser's incremental HTTP/1.x parser and
// keeps what its callbacks report. The parser only reads: whoever feeds it
// keeps and forwards the bytes themselves.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <http_parser.h>

namespace varnik::http {

// 1: requests only, 2: responses only, anything else: either.
using http_type = int;

class parser {
public:
  explicit parser(http_type type);
  virtual ~parser() = default;
  parser(const parser&) = delete;
  parser& operator=(const parser&) = delete;

  // Runs the parser over the bytes. False when it took none of them (the
  // first byte is wrong, or an earlier call already failed).
  virtual bool input(const char* data, int32_t length);

  // Each data callback replaces its text with the piece it gets; an item
  // split over two `input` calls arrives as two pieces. Each returns 0, so
  // the library always goes on.
  virtual int on_body(const char* at, size_t length);
  virtual int on_url(const char* at, size_t length);
  virtual int on_status(const char* at, size_t length);
  virtual int on_header_field(const char* at, size_t length);
  virtual int on_header_value(const char* at, size_t length);
  virtual int on_chunk_header();
  virtual int on_chunk_complete();
  virtual int on_message_begin();
  virtual int on_headers_complete();
  virtual int on_message_complete();

  // Bytes the last `input` took: less than it was given once the library
  // failed, or once a CONNECT or upgrade head ended and the rest is no
  // longer HTTP.
  size_t parsed() const { return parsed_; }
  // Whether the library has stopped on a malformed message.
  bool failed() const { return HTTP_PARSER_ERRNO(&parser_) != HPE_OK; }

  uint8_t message_begun = 0;
  uint8_t url_seen = 0;
  uint8_t headers_complete = 0;
  uint8_t message_complete = 0;
  uint8_t chunk_header_seen = 0;
  uint8_t chunk_complete = 0;
  uint64_t chunk_length = 0;
  uint32_t status_code = 0;
  uint16_t http_major = 0;
  uint16_t http_minor = 0;
  std::string method;
  std::string status;
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string header_name;
  std::string header_value;

private:
  static int on_message_begin_s(http_parser* p);
  static int on_url_s(http_parser* p, const char* at, size_t length);
  static int on_status_s(http_parser* p, const char* at, size_t length);
  static int on_header_field_s(http_parser* p, const char* at, size_t length);
  static int on_header_value_s(http_parser* p, const char* at, size_t length);
  static int on_headers_complete_s(http_parser* p);
  static int on_body_s(http_parser* p, const char* at, size_t length);
  static int on_message_complete_s(http_parser* p);
  static int on_chunk_header_s(http_parser* p);
  static int on_chunk_complete_s(http_parser* p);

  http_parser parser_;
  http_parser_settings settings_;
  size_t parsed_ = 0;
};

// The head of one request, as a proxy reads it: the target's pieces are
// joined however the reads cut it, and nothing of a request sent right
// behind the head (the library parses on into it) changes what was read.
class head_reader : public parser {
public:
  head_reader() : parser(1) {}
  int on_url(const char* at, size_t length) override;
  int on_message_begin() override;
  int on_headers_complete() override;
};

}  // namespace varnik::http
