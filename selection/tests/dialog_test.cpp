/*
 * Checks that ParseFilter splits both Browse filters into description and pattern pairs, and that
 * the Win32 and Qt forms are built from those pairs.
 */
#include "selection/dialog.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

TEST(Filter, SplitsDescriptionsAndPatterns) {
  EXPECT_EQ(ParseFilter(kRomFilter),
            (std::vector<FilterPair>{{u"Nes Roms", {u"*.nes"}},
                                     {u"Super Nintendo Roms", {u"*.smc", u"*.sfc", u"*.fig"}}}));
  EXPECT_EQ(ParseFilter(kPatchFilter),
            (std::vector<FilterPair>{{u"IPS Files(*.ips)", {u"*.ips"}}}));
}

TEST(Filter, PlatformForms) {
  using namespace std::string_literals;
  // The s suffix makes a std::u16string, so the embedded \0 separators and the final double \0 are
  // compared instead of ending the literal.
  EXPECT_EQ(Win32FilterString(kRomFilter),
            u"Nes Roms\0*.nes\0Super Nintendo Roms\0*.smc;*.sfc;*.fig\0\0"s);
  EXPECT_EQ(QtNameFilters(kPatchFilter), std::vector<std::u16string>{u"IPS Files(*.ips) (*.ips)"});
  EXPECT_EQ(QtNameFilters(kRomFilter),
            (std::vector<std::u16string>{u"Nes Roms (*.nes)",
                                         u"Super Nintendo Roms (*.smc *.sfc *.fig)"}));
}

}  // namespace
}  // namespace romwright
