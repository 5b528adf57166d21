/*
 * Checks that a CmdBuf with capacity 3 refuses further pushes and that append_to adds its commands
 * behind those already in the list.
 */
#include "welmo-math/cmd_buf.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace cmd_buf_test {

using welmo_math::cmd_buf::CmdBuf;
using welmo_math::draw_cmd::DrawCmd;

TEST(CmdBuf, DropsBeyondCapacityAndAppendsInOrder) {
  CmdBuf<3> buf;
  for (int i = 0; i < 5; ++i) {
    DrawCmd c{};
    c.colour = static_cast<std::uint32_t>(i);
    EXPECT_EQ(buf.push(c), i < 3);
  }
  ASSERT_EQ(buf.size(), 3u);
  // Two entries already present make the appended ones start at index 2.
  std::vector<DrawCmd> list(2);
  buf.append_to(list);
  ASSERT_EQ(list.size(), 5u);
  for (std::uint32_t i = 0; i < 3; ++i) EXPECT_EQ(list[2 + i].colour, i);
  CmdBuf<3> empty;
  empty.append_to(list);
  EXPECT_EQ(list.size(), 5u);
}

}  // namespace cmd_buf_test
