/*
 * Checks both UTF-8 decoders against the same bytes, the strict one refusing what the lossy one
 * replaces with U+FFFD, and checks that encoding turns surrogate pairs into one code point and
 * unpaired halves into U+FFFD.
 */
#include "text/utf.h"

#include <gtest/gtest.h>

namespace romwright {
namespace {

// strict holds nothing where DecodeUtf8 must refuse the bytes; name becomes the test's name.
struct DecodeCase {
  const char* name;
  std::string_view bytes;
  std::optional<std::u16string> strict;
  std::u16string lossy;
};

class Utf8Decoding : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Utf8Decoding, StrictRefusesWhatLossyReplaces) {
  EXPECT_EQ(DecodeUtf8(GetParam().bytes), GetParam().strict);
  EXPECT_EQ(DecodeUtf8Lossy(GetParam().bytes), GetParam().lossy);
}

// Refused forms cost one U+FFFD per byte because their lead or second byte is already out of
// range, while a valid start cut short costs a single one.
INSTANTIATE_TEST_SUITE_P(
    Bytes, Utf8Decoding,
    ::testing::Values(
        DecodeCase{"empty", "", u"", u""},
        DecodeCase{"every_length", "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80",
                   u"a\u00e9\u65e5\U0001F600", u"a\u00e9\u65e5\U0001F600"},
        DecodeCase{"highest_code_point", "\xf4\x8f\xbf\xbf", u"\U0010FFFF", u"\U0010FFFF"},
        // A Latin-1 byte among ASCII: one replacement, the words around it kept.
        DecodeCase{"latin1_byte", "caf\xe9 ok", std::nullopt, u"caf\uFFFD ok"},
        DecodeCase{"overlong_slash", "\xc0\xaf", std::nullopt, u"\uFFFD\uFFFD"},
        DecodeCase{"overlong_three_bytes", "\xe0\x80\xaf", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"encoded_surrogate", "\xed\xa0\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD"},
        DecodeCase{"past_10ffff", "\xf4\x90\x80\x80", std::nullopt, u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A sequence cut short is one replacement, and the byte that cut it is read anew.
        DecodeCase{"cut_short", "\xe6\x97x", std::nullopt, u"\uFFFDx"},
        DecodeCase{"cut_at_end", "a\xf0\x9f\x98", std::nullopt, u"a\uFFFD"},
        DecodeCase{"lone_continuation", "\x80", std::nullopt, u"\uFFFD"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Utf8Encoding, PairsBecomeOneCodePointAndLoneHalvesAReplacement) {
  EXPECT_EQ(EncodeUtf8(u"a\u00e9\u65e5\U0001F600"), "a\xc3\xa9\xe6\x97\xa5\xf0\x9f\x98\x80");
  EXPECT_EQ(EncodeUtf8(u""), "");
  const std::u16string lone_high = {u'x', 0xD83D, u'y'};
  const std::u16string lone_low = {0xDE00};
  // A low half before a high half is no pair, so each becomes its own replacement.
  const std::u16string reversed = {0xDE00, 0xD83D};
  EXPECT_EQ(EncodeUtf8(lone_high), "x\xef\xbf\xbdy");
  EXPECT_EQ(EncodeUtf8(lone_low), "\xef\xbf\xbd");
  EXPECT_EQ(EncodeUtf8(reversed), "\xef\xbf\xbd\xef\xbf\xbd");
  // Every valid text comes back as it was.
  const std::u16string all = u"\u007f\u0080\u07ff\u0800\uffff\U00010000\U0010FFFF";
  // The text holds the lowest and highest code points of each encoded length, so the round trip
  // checks every boundary.
  EXPECT_EQ(DecodeUtf8(EncodeUtf8(all)), all);
}

}  // namespace
}  // namespace romwright
