// The table of relayed UDP flows by source port.
#include <gtest/gtest.h>

#include "async/net/packet/udp_mgr.h"

namespace {

using varnik::async::net::tunnel::udp_mgr;

TEST(udp_mgr, push_replaces_pop_removes_and_query_leaves_absent_ports_alone)
{
  udp_mgr& table = udp_mgr::unique();
  table.push(50001, 7);
  table.push(50001, 9);
  uint64_t id = 0;
  ASSERT_TRUE(table.query(50001, id));
  EXPECT_EQ(id, 9u);

  table.pop(50001);
  table.pop(50002);  // absent: nothing happens
  id = 42;
  EXPECT_FALSE(table.query(50001, id));
  EXPECT_EQ(id, 42u);
}

}  // namespace
