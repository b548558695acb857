#include <gtest/gtest.h>

#include "kestrix/ui/kit/acknowledged_post.h"
#include "platform/event.h"

namespace {

TEST(AcknowledgedPost, PostsAgainUntilAckQuitOrDecline) {
  platform::Event quit{platform::EventReset::Manual};
  platform::Event ack{platform::EventReset::Manual};
  int posts = 0;

  // Unanswered posts repeat; the ack set during the third ends it.
  PostUntilAcknowledged(quit, ack, 1, [&] {
    if (++posts == 3) ack.set();
    return true;
  });
  EXPECT_EQ(posts, 3);
  EXPECT_TRUE(ack.isSet());  // left for the caller to reset

  ack.reset();
  posts = 0;
  PostUntilAcknowledged(quit, ack, 1, [&] {
    if (++posts == 2) quit.set();
    return true;
  });
  EXPECT_EQ(posts, 2);

  // A post that declines ends it without waiting, even with nothing signalled.
  quit.reset();
  posts = 0;
  PostUntilAcknowledged(quit, ack, 60000, [&] {
    ++posts;
    return false;
  });
  EXPECT_EQ(posts, 1);
}

}  // namespace
