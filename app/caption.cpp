/*
 * Builds the window caption from a major and a revision number.
 */
#include "app/caption.h"

#include "text/decimal.h"

namespace romwright {
std::u16string Caption(int major, int revision) {
  return u"Romwright v" + Decimal(major) + u"." + Decimal(revision);
}

}  // namespace romwright
