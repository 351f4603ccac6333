// libFuzzer target of the App's readers of the account server's replies:
// the user record (from a sign-in or status answer, a guest answer and the
// stored copy) and the access (order) record. The bytes are the JSON text
// of a reply; what does not parse is no reply. What must hold whatever the
// text: no reader throws, and a record's stored form reads back as the same
// stored form (the app writes it after every change and reads it at start).
#include <cstddef>
#include <cstdint>
#include <string>

#include "account/user.h"
#include "foundation/route_records.h"
#include "fuzz_check.h"

namespace {

using app::Access;
using app::Json;
using app::User;

void check_user(const User& user)
{
  const Json stored = user.toJson();
  require(User::fromJson(stored).toJson() == stored);
  // The log form is made whatever the record holds.
  (void)user.text();
}

// An order without amounts is stored with null ones, which read back as
// empty amounts; both give no paid amount.
Json amountsAsRead(Json stored)
{
  if (stored["payamount"].is_null())
    stored["payamount"] = "{}";
  return stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Json reply = Json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (reply.is_discarded())
    return 0;
  check_user(User::fromSignIn(reply));
  check_user(User::fromGuest(reply));
  check_user(User::fromJson(reply));
  const Access access = Access::fromJson(reply);
  require(amountsAsRead(Access::fromJson(access.toJson()).toJson()) ==
          amountsAsRead(access.toJson()));
  (void)access.text();
  return 0;
}
