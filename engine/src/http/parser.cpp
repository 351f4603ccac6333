/*
 * Connects http-parser's C callbacks to virtual methods. During input the library calls the static
 * functions, which find their object through the data pointer and call the virtual method, where
 * head_reader can step in. Results gather in the public fields; the flags are set to 1 and never
 * reset here, so they outlast the message that set them.
 */
#include "http/parser.h"

namespace varnik::http {

namespace {

http_parser_type library_type(http_type type)
{
  if (type == 1)
    return HTTP_REQUEST;
  if (type == 2)
    return HTTP_RESPONSE;
  return HTTP_BOTH;
}

parser& owner(http_parser* p)
{
  return *static_cast<parser*>(p->data);
}

}  // namespace

parser::parser(http_type type)
{
  http_parser_init(&parser_, library_type(type));
  // Each callback gets its object back from this pointer. It holds the object's address, so the
  // parser must stay where it was constructed.
  parser_.data = this;
  http_parser_settings_init(&settings_);
  settings_.on_message_begin = &on_message_begin_s;
  settings_.on_url = &on_url_s;
  settings_.on_status = &on_status_s;
  settings_.on_header_field = &on_header_field_s;
  settings_.on_header_value = &on_header_value_s;
  settings_.on_headers_complete = &on_headers_complete_s;
  settings_.on_body = &on_body_s;
  settings_.on_message_complete = &on_message_complete_s;
  settings_.on_chunk_header = &on_chunk_header_s;
  settings_.on_chunk_complete = &on_chunk_complete_s;
}

bool parser::input(const char* data, int32_t length)
{
  // To the library a length of 0 means the connection ended, and a negative one would turn into a
  // huge size_t, so neither is passed on and both count as nothing taken.
  parsed_ =
      length > 0 ? http_parser_execute(&parser_, &settings_, data, static_cast<size_t>(length)) : 0;
  return parsed_ != 0;
}

int parser::on_body(const char* at, size_t length)
{
  body.assign(at, length);
  return 0;
}

int parser::on_url(const char* at, size_t length)
{
  url_seen = 1;
  url.assign(at, length);
  return 0;
}

int parser::on_status(const char* at, size_t length)
{
  status.assign(at, length);
  return 0;
}

int parser::on_header_field(const char* at, size_t length)
{
  header_name.assign(at, length);
  return 0;
}

int parser::on_header_value(const char* at, size_t length)
{
  header_value.assign(at, length);
  // Relies on the library reporting a header's name before its value.
  headers.emplace_back(header_name, header_value);
  return 0;
}

int parser::on_chunk_header()
{
  chunk_header_seen = 1;
  // While this callback runs, the library keeps the size of the current chunk in content_length;
  // the closing chunk gives 0.
  chunk_length = parser_.content_length;
  return 0;
}

int parser::on_chunk_complete()
{
  chunk_complete = 1;
  return 0;
}

int parser::on_message_begin()
{
  message_begun = 1;
  method = http_method_str(static_cast<http_method>(parser_.method));
  return 0;
}

int parser::on_headers_complete()
{
  // At the message's start the library knows only the method's first
  // letter (a "C" reads as CONNECT, a "P" as POST); here it is the whole.
  if (parser_.type == HTTP_REQUEST)
    method = http_method_str(static_cast<http_method>(parser_.method));
  http_major = parser_.http_major;
  http_minor = parser_.http_minor;
  headers_complete = 1;
  return 0;
}

int parser::on_message_complete()
{
  message_complete = 1;
  return 0;
}

int parser::on_message_begin_s(http_parser* p)
{
  return owner(p).on_message_begin();
}

int parser::on_url_s(http_parser* p, const char* at, size_t length)
{
  return owner(p).on_url(at, length);
}

int parser::on_status_s(http_parser* p, const char* at, size_t length)
{
  return owner(p).on_status(at, length);
}

int parser::on_header_field_s(http_parser* p, const char* at, size_t length)
{
  return owner(p).on_header_field(at, length);
}

int parser::on_header_value_s(http_parser* p, const char* at, size_t length)
{
  return owner(p).on_header_value(at, length);
}

int parser::on_headers_complete_s(http_parser* p)
{
  parser& self = owner(p);
  self.status_code = p->status_code;
  // Replaces the reason phrase that on_status stored: after "404 Not Found", status holds "404".
  // Done before the virtual call, so an override already sees the number.
  self.status = std::to_string(p->status_code);
  return self.on_headers_complete();
}

int parser::on_body_s(http_parser* p, const char* at, size_t length)
{
  return owner(p).on_body(at, length);
}

int parser::on_message_complete_s(http_parser* p)
{
  return owner(p).on_message_complete();
}

int parser::on_chunk_header_s(http_parser* p)
{
  return owner(p).on_chunk_header();
}

int parser::on_chunk_complete_s(http_parser* p)
{
  return owner(p).on_chunk_complete();
}

int head_reader::on_url(const char* at, size_t length)
{
  // The flag stays set after the first head, so the target of a following request is ignored.
  if (headers_complete)
    return 0;
  if (url_seen == 0)
    return parser::on_url(at, length);
  // A target cut into "/ind" and "ex.html" becomes "/index.html": the base method stores the first
  // piece and sets url_seen, later ones are added.
  url.append(at, length);
  return 0;
}

int head_reader::on_message_begin()
{
  // Without this test, the start of a following request would overwrite method.
  return headers_complete ? 0 : parser::on_message_begin();
}

int head_reader::on_headers_complete()
{
  // The flag is still 0 when the first head ends, so the base method runs once; later heads leave
  // method and version alone.
  return headers_complete ? 0 : parser::on_headers_complete();
}

}  // namespace varnik::http
