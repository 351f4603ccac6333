// Splits a request target, or the authority of a CONNECT request, into its
// URL parts with http-parser's URL parser. Nothing is rewritten: the parts
// are slices of the text given.
#pragma once

#include <string>

#include <http_parser.h>

namespace varnik::url {

class parser {
public:
  parser();
  virtual ~parser() = default;

  // Parses an absolute URL (or an origin-form target). On success each part
  // the URL holds is copied into its text, the port becomes "80" when the
  // URL has none, and the result is true; on failure nothing changes.
  virtual bool input(const std::string& text);
  // Parses "host:port" as a CONNECT request carries it, through `input`
  // on "http://" authority "/"; an authority without a port gives "80".
  virtual bool input_host(const std::string& authority);

  // In http-parser's field order.
  std::string scheme;
  std::string host;
  std::string port;
  std::string path;
  std::string query;
  std::string fragment;
  std::string userinfo;

private:
  http_parser_url result_;
};

}  // namespace varnik::url
