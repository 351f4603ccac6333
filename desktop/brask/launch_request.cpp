/*
 * Picks a link out of the command line and converts the request to and from one line of JSON. What
 * encode writes, decode accepts, provided a link is not empty.
 */
#include "launch_request.h"

#include <nlohmann/json.hpp>

#include <QUrl>

namespace brask {

LaunchRequest LaunchRequest::fromArguments(const std::vector<std::string>& arguments) {
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument.empty() || argument.front() == '-' || argument.find("://") == std::string::npos) continue;
    const QUrl url(QString::fromStdString(argument), QUrl::StrictMode);
    if (url.isValid() && !url.scheme().isEmpty()) return LaunchRequest{argument};
  }
  return LaunchRequest{};
}

std::string LaunchRequest::encode() const {
  nlohmann::ordered_json message = {{"request", link ? "link" : "show"}};
  if (link) message["link"] = *link;
  // Compact output has no line breaks, and invalid UTF-8 is replaced instead of throwing.
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<LaunchRequest> LaunchRequest::decode(const std::string& line) {
  // With exceptions off, malformed text yields a discarded value, which fails the object test.
  const nlohmann::ordered_json message = nlohmann::ordered_json::parse(line, nullptr, false);
  if (!message.is_object()) return std::nullopt;
  auto kind = message.find("request");
  const std::string request = kind != message.end() && kind->is_string() ? kind->get<std::string>() : "";
  if (request == "show") return LaunchRequest{};
  auto link = message.find("link");
  if (request == "link" && link != message.end() && link->is_string() && !link->get<std::string>().empty()) {
    return LaunchRequest{link->get<std::string>()};
  }
  return std::nullopt;
}

}  // namespace brask
