/*
 * Splits a URL into its text fields by copying out the slices that http_parser marks; a bare
 * authority is wrapped into a full URL first and then takes the same path.
 */
#include "url/parser.h"

#include <array>

namespace varnik::url {

parser::parser()
{
  http_parser_url_init(&result_);
}

bool parser::input(const std::string& text)
{
  // Parsed into a local, so that a refused text leaves the earlier result and fields untouched.
  http_parser_url parsed;
  http_parser_url_init(&parsed);
  if (http_parser_parse_url(text.data(), text.size(), 0, &parsed) != 0)
    return false;
  result_ = parsed;
  // The order has to follow http_parser's field numbers, since the loop uses them as the index.
  const std::array<std::string*, UF_MAX> parts = {&scheme, &host,     &port,    &path,
                                                  &query,  &fragment, &userinfo};
  for (int field = 0; field < UF_MAX; ++field) {
    const auto& slice = result_.field_data[field];
    if (slice.len != 0)
      parts[field]->assign(text, slice.off, slice.len);
  }
  if (port.empty())
    port = "80";
  return true;
}

bool parser::input_host(const std::string& authority)
{
  return input("http://" + authority + "/");
}

}  // namespace varnik::url
