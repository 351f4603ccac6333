/*
 * Finds the record in the users data whose token equals the given one; the pointer leads into the
 * store's own JSON.
 */
#include "handlers.h"

namespace backend {

using nlohmann::ordered_json;

const ordered_json* userByToken(const DataStore& data, const std::string& token) {
  const auto& users = data.file("users");
  if (!users.is_object() || !users.contains("users")) return nullptr;
  for (const auto& user : users["users"])
    if (user.value("token", "") == token) return &user;
  return nullptr;
}

}  // namespace backend
