/*
 * Checks the caption with a two-digit major and a zero revision.
 */
#include "app/caption.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

TEST(Caption, ShowsMajorAndRevisionOnly) {
  EXPECT_EQ(Caption(3, 9), u"Romwright v3.9");
  EXPECT_EQ(Caption(10, 0), u"Romwright v10.0");
}

}  // namespace
}  // namespace romwright
