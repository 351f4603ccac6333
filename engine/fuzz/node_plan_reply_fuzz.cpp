// libFuzzer target of the App's readers of the node and store replies: the
// node record (each entry of a node list), the plan record and the coupon
// record. The bytes are the JSON text of a reply; what does not parse is no
// reply. A reply that is a list, or a map with a "data" list, also has each
// of its entries read. What must hold whatever the text: no reader throws
// (the coupon reader refuses only what is not a map), a node's written form
// reads back as the same form (the node store keeps the selection in it),
// and a plan sorts level with itself.
#include <cstddef>
#include <cstdint>
#include <string>

#include "connection/node_record.h"
#include "fuzz_check.h"
#include "store/records/store_records.h"

namespace {

using app::CouponRecord;
using app::Json;
using app::NodeRecord;
using app::PlanRecord;

void check_entry(const Json& entry)
{
  const NodeRecord node = NodeRecord::fromJson(entry);
  const Json written = node.toJson();
  require(NodeRecord::fromJson(written).toJson() == written);
  require(app::sameNode(node, node));
  (void)node.toString();

  const PlanRecord plan = PlanRecord::fromJson(entry);
  require(app::comparePlans(plan, plan) == 0);
  (void)plan.toJson();
  (void)plan.text();
  (void)plan.displayName();

  if (entry.is_object())
    (void)CouponRecord::fromJson(entry);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  const Json reply = Json::parse(reinterpret_cast<const char*>(data),
                                 reinterpret_cast<const char*>(data) + size, nullptr, false);
  if (reply.is_discarded())
    return 0;
  check_entry(reply);
  const Json* list = reply.is_array() ? &reply : nullptr;
  if (reply.is_object() && reply.contains("data") && reply["data"].is_array())
    list = &reply["data"];
  if (list)
    for (const Json& entry : *list)
      check_entry(entry);
  return 0;
}
