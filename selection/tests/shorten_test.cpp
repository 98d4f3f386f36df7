#include "selection/shorten.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

struct ShortenCase {
  std::u16string_view path;
  std::u16string_view shortened;
};

class ShortenPathTest : public ::testing::TestWithParam<ShortenCase> {};

TEST_P(ShortenPathTest, ShortensEveryDirectoryButTheFirst) {
  MemorySlots slots;
  EXPECT_EQ(ShortenPath(GetParam().path, slots), GetParam().shortened);
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ShortenPathTest,
    ::testing::Values(
        ShortenCase{u"C:\\Program Files\\Emulation Stuff\\Roms\\Long Game Title.smc",
                    u"C:\\Progra~1\\Emulat~1\\Roms\\Long Game Title.smc"},
        // 8 characters stay, 9 are cut to 6 plus "~1".
        ShortenCase{u"C:\\Emulator\\Emulators\\x.nes", u"C:\\Emulator\\Emulat~1\\x.nes"},
        // Blanks and case stay as they are; two names sharing six characters both get "~1".
        ShortenCase{u"C:\\My Documents\\My Documents Old\\a.ips", u"C:\\My Doc~1\\My Doc~1\\a.ips"},
        ShortenCase{u"game.smc", u"game.smc"}, ShortenCase{u"", u""},
        ShortenCase{u"\\\\server\\share\\patch.ips", u"\\\\server\\share\\patch.ips"},
        ShortenCase{u"\\\\fileserver01\\share\\patch.ips", u"\\\\filese~1\\share\\patch.ips"},
        // "/" is an ordinary character, so this is one long element.
        ShortenCase{u"C:\\Roms/Long Folder Name\\x.smc", u"C:\\Roms/L~1\\x.smc"},
        // The first element is never shortened.
        ShortenCase{u"Very Long First Element\\Second Long One\\f.ips",
                    u"Very Long First Element\\Second~1\\f.ips"},
        // A trailing "\" leaves an empty file name, kept as such.
        ShortenCase{u"C:\\Long Directory\\", u"C:\\Long D~1\\"},
        // A dot in a directory name is just a character of it.
        ShortenCase{u"C:\\Games.Collection\\v1.2\\x.smc", u"C:\\Games.~1\\v1.2\\x.smc"},
        // Deeper than the ten hidden slot boxes: every element still follows the rule.
        ShortenCase{u"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\Eleventh Level\\Twelfth Level\\x.ips",
                    u"C:\\a\\b\\c\\d\\e\\f\\g\\h\\i\\j\\Eleven~1\\Twelft~1\\x.ips"},
        // Six characters never end inside a surrogate pair: U+1F3AE takes two units.
        ShortenCase{u"C:\\Games\xD83C\xDFAE Collection\\x.smc", u"C:\\Games~1\\x.smc"},
        ShortenCase{u"C:\\Game\xD83C\xDFAE Collection\\x.smc", u"C:\\Game\xD83C\xDFAE~1\\x.smc"},
        // Non-ASCII letters count one unit each.
        ShortenCase{u"C:\\Spiele für Kinder\\x.sfc", u"C:\\Spiele~1\\x.sfc"}));

TEST(ShortenPath, ResultUsesOnlyTheSlotsThisCallFilled) {
  MemorySlots slots;
  ShortenPath(u"C:\\One\\Two\\Three\\Four\\deep.smc", slots);
  EXPECT_EQ(ShortenPath(u"D:\\Top\\high.ips", slots), u"D:\\Top\\high.ips");
}

TEST(ShortenPath, WritesTheElementsIntoTheSlots) {
  MemorySlots slots;
  slots.Set(5, u"typed by hand");
  ShortenPath(u"C:\\Program Files\\Roms\\x.smc", slots);
  EXPECT_EQ(slots.Get(0), u"C:");
  EXPECT_EQ(slots.Get(1), u"Progra~1");
  EXPECT_EQ(slots.Get(2), u"Roms");
  EXPECT_EQ(slots.Get(5), u"typed by hand");  // not this call's: left alone, not used
}

TEST(NetworkRoot, NamesTheServerAndShare) {
  const std::vector<std::pair<std::u16string_view, std::u16string_view>> cases = {
      {u"\\\\fileserver01\\share\\Roms\\x.smc", u"\\\\fileserver01\\share"},
      {u"\\\\server\\share", u"\\\\server\\share"},
      {u"\\\\server", u"\\\\server"},
      {u"\\\\?\\UNC\\fileserver01\\share\\x.ips", u"\\\\?\\UNC\\fileserver01\\share"},
      {u"\\\\.\\unc\\server\\share\\x.ips", u"\\\\.\\unc\\server\\share"},
      // Local paths, long or not, ask no network.
      {u"\\\\?\\C:\\Program Files\\x.ips", u""},
      {u"C:\\Program Files\\x.ips", u""},
      {u"\\Program Files\\x.ips", u""},
      {u"", u""},
  };
  for (const auto& [path, root] : cases) {
    EXPECT_EQ(NetworkRoot(path), root) << std::string(path.begin(), path.end());
  }
}

}  // namespace
}  // namespace romwright
