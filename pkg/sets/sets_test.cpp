/*
 * Table tests for Union and Difference, covering empty lists and repeats in either list.
 */
#include "pkg/sets/sets.h"

#include <gtest/gtest.h>

using V = std::vector<std::string>;

TEST(Union, KeepsFirstListAndAddsNewItemsOnceInOrder) {
  struct Case {
    V a, b, want;
  } cases[] = {
      {{}, {}, {}},
      {{"sg-1"}, {}, {"sg-1"}},
      {{}, {"sg-2", "sg-1"}, {"sg-2", "sg-1"}},
      {{"sg-1", "sg-2"}, {"sg-2", "sg-3"}, {"sg-1", "sg-2", "sg-3"}},
      // A repeat in the second list is added once; repeats in the first stay.
      {{"sg-1", "sg-1"}, {"sg-3", "sg-3", "sg-1"}, {"sg-1", "sg-1", "sg-3"}},
  };
  // The last case shows Union keeps a's repeats but adds b's "sg-3" once and skips its "sg-1".
  for (const auto& c : cases) EXPECT_EQ(sets::Union(c.a, c.b), c.want);
}

TEST(Difference, DropsItemsOfSecondListKeepingOrder) {
  struct Case {
    V a, b, want;
  } cases[] = {
      {{}, {"sg-1"}, {}},
      {{"sg-1", "sg-2", "sg-3"}, {"sg-2"}, {"sg-1", "sg-3"}},
      {{"sg-1", "sg-1", "sg-2"}, {"sg-1"}, {"sg-2"}},
      {{"sg-1"}, {}, {"sg-1"}},
      {{"SG-1"}, {"sg-1"}, {"SG-1"}},
  };
  // The last case shows matching is exact: "sg-1" does not drop "SG-1"; the third shows every
  // repeat of a dropped item goes.
  for (const auto& c : cases) EXPECT_EQ(sets::Difference(c.a, c.b), c.want);
}
