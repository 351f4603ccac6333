#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "async/fifo.h"

namespace {

using varnik::async::fifo;

// Pushes and pops in the given pattern against a std::vector model: order
// holds across wrap-around and growth, and an emptied queue holds nothing.
TEST(fifo, keeps_order_across_wrap_and_growth_and_frees_when_empty)
{
  struct step {
    int push;
    int pop;
  };
  const std::vector<std::vector<step>> patterns = {
      {{1, 1}, {1, 1}},                  // one at a time: never grows
      {{3, 2}, {3, 2}, {3, 2}, {0, 3}},  // wraps inside the first slots
      {{3, 3}, {2, 0}, {5, 2}, {0, 5}},  // grows while wrapped
      {{100, 60}, {100, 140}},           // several doublings
  };
  for (size_t n = 0; n < patterns.size(); ++n) {
    SCOPED_TRACE(testing::Message() << "pattern " << n);
    fifo<std::string> queue;
    EXPECT_EQ(queue.capacity(), 0u);
    std::vector<std::string> model;
    size_t model_head = 0;
    int next = 0;
    for (const step& s : patterns[n]) {
      for (int i = 0; i < s.push; ++i) {
        // Long values too: their bytes live outside the string.
        const int k = next++;
        std::string value = std::to_string(k) + std::string(k % 3 ? 0 : 40, 'x');
        model.push_back(value);
        queue.push_back(std::move(value));
        ASSERT_EQ(queue.back(), model.back());
      }
      ASSERT_EQ(queue.size(), model.size() - model_head);
      for (size_t i = 0; i < queue.size(); ++i)
        ASSERT_EQ(queue[i], model[model_head + i]);
      for (int i = 0; i < s.pop; ++i) {
        ASSERT_EQ(queue.front(), model[model_head++]);
        queue.pop_front();
      }
    }
    EXPECT_TRUE(queue.empty());
    EXPECT_EQ(queue.capacity(), 0u) << "an emptied queue gives its memory back";
  }
}

TEST(fifo, clear_swap_and_destruction_release_every_element)
{
  auto tracked = std::make_shared<int>(0);
  {
    fifo<std::shared_ptr<int>> a;
    fifo<std::shared_ptr<int>> b;
    for (int i = 0; i < 6; ++i)
      a.push_back(tracked);
    a.pop_front();
    b.swap(a);
    EXPECT_TRUE(a.empty());
    EXPECT_EQ(b.size(), 5u);
    EXPECT_EQ(tracked.use_count(), 6);
    b.clear();
    EXPECT_EQ(tracked.use_count(), 1);
    EXPECT_EQ(b.capacity(), 0u);
    a.push_back(tracked);
    a.push_back(tracked);
  }
  EXPECT_EQ(tracked.use_count(), 1) << "the destructor released what was left";
}

}  // namespace
