#include "net/destination_command.h"

#include <gtest/gtest.h>

using Networking::DestinationCommand;
using Networking::DestinationCommandQueue;

namespace {
DestinationCommand add(int id, std::int32_t port) {
  DestinationCommand c;
  c.host = "127.0.0.1";
  c.port = port;
  c.destinationId = id;
  return c;
}
DestinationCommand removal(int id) {
  DestinationCommand c;
  c.destinationId = id;
  c.remove = 1;
  return c;
}
}  // namespace

TEST(DestinationCommandQueue, NeverLosesACommandAndKeepsTheirOrder) {
  DestinationCommandQueue q;
  int inRing = 0;
  for (int i = 0; i < 200; ++i) inRing += q.put(add(i, i)) ? 1 : 0;
  EXPECT_EQ(inRing, DestinationCommandQueue::kEntries);
  EXPECT_EQ(q.queued(), 200);
  for (int i = 0; i < 200; ++i) {
    DestinationCommand c;
    ASSERT_EQ(q.take(c), DestinationCommandQueue::Next::kAdd);
    EXPECT_EQ(c.destinationId, i);
    EXPECT_EQ(c.port, i);
    // New commands after an overflow still queue behind the old ones.
    if (i == 10) q.put(removal(3));
  }
  DestinationCommand c;
  EXPECT_EQ(q.take(c), DestinationCommandQueue::Next::kRemove);
  EXPECT_EQ(c.destinationId, 3);
  EXPECT_EQ(q.take(c), DestinationCommandQueue::Next::kNothing);
  EXPECT_EQ(q.queued(), 0);
}

TEST(DestinationCommandQueue, AnAddCancelledByALaterRemoveIsNotCarriedOut) {
  for (int filler : {0, 100}) {  // the remove in the ring, or in the overflow
    DestinationCommandQueue q;
    q.put(add(7, 1));
    for (int i = 0; i < filler; ++i) q.put(add(100 + i, 2));
    q.put(removal(7));
    q.put(removal(99));  // another ID: stays
    DestinationCommand c;
    EXPECT_EQ(q.take(c), DestinationCommandQueue::Next::kNothing);
    int adds = 0, removes = 0, nothing = 0;
    while (q.queued() > 0) {
      switch (q.take(c)) {
        case DestinationCommandQueue::Next::kAdd:
          ++adds;
          break;
        case DestinationCommandQueue::Next::kRemove:
          ++removes;
          EXPECT_EQ(c.destinationId, 99);
          break;
        case DestinationCommandQueue::Next::kNothing:
          ++nothing;
          break;
      }
    }
    EXPECT_EQ(adds, filler);
    EXPECT_EQ(removes, 1);
    EXPECT_EQ(nothing, 1);  // the cancelled remove still uses its turn
  }
}
