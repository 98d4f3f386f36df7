// Several patches in one run of the real Ips: each checked against the result of the one
// before, the ROM replaced once, and nothing written when any of them fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "ips/tests/patch_builder.h"
#include "ips/tests/tool_fixtures.h"

namespace patcher::test {
namespace {

// Three versions of a ROM, A -> B -> C -> D, and patches between them made by Ips itself in
// several formats.
class Stack : public IpsTest {
 protected:
  void SetUp() override {
    IpsTest::SetUp();
    a_ = RandomBytes(64 * 1024, 7);
    b_ = a_;
    for (std::size_t i = 100; i < 200; ++i) b_[i] ^= 0x5A;
    c_ = b_;
    c_.resize(70000, 0x11);  // grows
    d_ = c_;
    for (std::size_t i = 1000; i < 9000; i += 7) d_[i] = static_cast<std::uint8_t>(i);
    for (const auto& [name, bytes] : {std::pair{"a", &a_}, {"b", &b_}, {"c", &c_}, {"d", &d_}}) {
      WriteFile(FromUtf8(P(std::string(name) + ".bin")), *bytes);
    }
    Make("a.bin", "b.bin", "ab.ips");
    Make("b.bin", "c.bin", "bc.bps");
    Make("c.bin", "d.bin", "cd.xdelta");
    Make("a.bin", "b.bin", "ab.ups");
    Make("b.bin", "c.bin", "bc.ups");
    Make("a.bin", "c.bin", "ac.bps");
    Make("c.bin", "d.bin", "cd.bps");
    Make("a.bin", "b.bin", "ab.rup");
    Make("b.bin", "c.bin", "bc.rup");
    WriteFile(FromUtf8(P("rom.sfc")), a_);
    for (const char* n : {"a.bin", "b.bin", "c.bin", "d.bin"}) stdfs::remove(FromUtf8(P(n)));
  }
  void Make(const std::string& from, const std::string& to, const std::string& patch) {
    const ProcessResult r = Ips({"--create", P(from), P(to), P(patch)});
    ASSERT_EQ(r.status, 0) << r.err;
  }
  // The names in the test's directory other than the patches: the ROM, and whatever a run left.
  std::set<std::string> Left() {
    std::set<std::string> left;
    for (const auto& n : Names()) {
      if (n.find(".ips") == std::string::npos && n.find(".bps") == std::string::npos &&
          n.find(".ups") == std::string::npos && n.find(".xdelta") == std::string::npos &&
          n.find(".rup") == std::string::npos) {
        left.insert(n);
      }
    }
    return left;
  }

  Buf a_, b_, c_, d_;
};

TEST_F(Stack, AppliesEachToTheResultBeforeAndReplacesTheRomOnce) {
  const ProcessResult r = Ips({P("rom.sfc"), P("ab.ips"), P("bc.bps"), P("cd.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(Read("rom.sfc"), d_);
  EXPECT_EQ(Read("rom.sfc.bak"), a_);
  EXPECT_EQ(Left(), (std::set<std::string>{"rom.sfc", "rom.sfc.bak"}));
  // Each patch with the CRC32 after it, then the whole run's sizes and CRC32s.
  EXPECT_TRUE(Has(r.out, "ab.ips (1 record) -> CRC32 " + CrcText(b_))) << r.out;
  EXPECT_TRUE(Has(r.out, "bc.bps (") && Has(r.out, ") -> CRC32 " + CrcText(c_))) << r.out;
  EXPECT_TRUE(Has(r.out, "cd.xdelta (") && Has(r.out, ") -> CRC32 " + CrcText(d_))) << r.out;
  EXPECT_TRUE(Has(r.out, "size 65536 -> 70000 bytes, CRC32 " + CrcText(a_) + " -> " + CrcText(d_)))
      << r.out;
}

TEST_F(Stack, AFailureAtAnyPlaceWritesNothing) {
  WriteFile(FromUtf8(P("bad.ips")), {'P', 'A', 'T', 'C', 'H', 0, 0});
  const struct {
    std::vector<std::string> patches;
    int status;
    std::string says;
  } cases[] = {
      // The BPS patch is for C, but meets B: checked against the result before it.
      {{"ab.ips", "ac.bps"}, 3, "stopped at patch 2 of 2 (" + P("ac.bps") + "), which was checked"},
      {{"bc.bps", "ab.ips"}, 3, "stopped at patch 1 of 2 (" + P("bc.bps") + ")"},
      {{"ab.ips", "bc.bps", "cd.xdelta", "bc.bps"}, 3, "stopped at patch 4 of 4"},
      {{"ab.ips", "bad.ips", "bc.bps"}, 1, "stopped at patch 2 of 3"},
      {{"ab.ips", "missing.bps"}, 2, "stopped at patch 2 of 2"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {P("rom.sfc")};
    for (const auto& p : c.patches) args.push_back(P(p));
    const ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(Has(r.err, c.says) && Has(r.err, "nothing was written")) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(Read("rom.sfc"), a_);
    EXPECT_EQ(Left(), std::set<std::string>{"rom.sfc"});
  }
}

// Patches that carry the checksums of what they read and make, given in another order than
// the one in which they follow one another from this ROM: that order is named, and nothing
// is written. Where a patch checks nothing, or no order uses every patch, nothing is said.
TEST_F(Stack, AnOrderThatFitsIsNamed) {
  const struct {
    std::vector<std::string> patches;
    bool revert;
    Buf rom;
    std::vector<std::string> order;  // none: nothing said of the order
  } cases[] = {
      {{"bc.bps", "ab.ups"}, false, a_, {"ab.ups", "bc.bps"}},
      {{"cd.bps", "ab.ups", "bc.bps"}, false, a_, {"ab.ups", "bc.bps", "cd.bps"}},
      // Stopped at patch 2, checked against the result of the first.
      {{"ab.ups", "cd.bps", "bc.ups"}, false, a_, {"ab.ups", "bc.ups", "cd.bps"}},
      {{"bc.rup", "ab.rup"}, false, a_, {"ab.rup", "bc.rup"}},
      // Undone last first: the order named is the one to give.
      {{"bc.ups", "ab.ups"}, true, c_, {"ab.ups", "bc.ups"}},
      {{"bc.bps", "ab.ips"}, false, a_, {}},
      {{"ac.bps", "ab.ups"}, false, a_, {}},
      {{"cd.bps", "bc.bps"}, false, a_, {}},
  };
  for (const auto& c : cases) {
    std::string given;
    for (const auto& p : c.patches) given += p + " ";
    SCOPED_TRACE(given);
    WriteFile(FromUtf8(P("rom.sfc")), c.rom);
    std::vector<std::string> args = {P("rom.sfc")};
    if (c.revert) args.insert(args.begin(), "--revert");
    for (const auto& p : c.patches) args.push_back(P(p));
    const ProcessResult r = Ips(args);
    EXPECT_EQ(r.status, 3) << r.err;
    if (c.order.empty()) {
      EXPECT_FALSE(Has(r.err, "wrong order")) << r.err;
    } else {
      std::string named;
      for (const auto& p : c.order) named += (named.empty() ? "" : ", ") + P(p);
      EXPECT_TRUE(Has(r.err, "these patches are in the wrong order for " + P("rom.sfc") + ": " +
                                 (c.revert ? "name them in this order (--revert undoes the "
                                             "last first): "
                                           : "apply them in this order: ") +
                                 named + ";"))
          << r.err;
    }
    EXPECT_TRUE(Has(r.err, "nothing was written")) << r.err;
    EXPECT_EQ(Read("rom.sfc"), c.rom);
    EXPECT_EQ(Left(), std::set<std::string>{"rom.sfc"});
  }
}

TEST_F(Stack, CheckAndOutputAsForOnePatch) {
  ProcessResult r = Ips({"--check", P("rom.sfc"), P("ab.ips"), P("bc.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "would apply") && Has(r.out, "nothing written")) << r.out;
  EXPECT_EQ(Left(), std::set<std::string>{"rom.sfc"});

  r = Ips({"-o", P("out.sfc"), P("rom.sfc"), P("ab.ips"), P("bc.bps"), P("cd.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("out.sfc"), d_);
  EXPECT_EQ(Read("rom.sfc"), a_);
  EXPECT_EQ(Left(), (std::set<std::string>{"rom.sfc", "out.sfc"}));
}

TEST_F(Stack, RevertUndoesTheLastFirst) {
  ASSERT_EQ(Ips({P("rom.sfc"), P("ab.ups"), P("bc.ups")}).status, 0);
  ASSERT_EQ(Read("rom.sfc"), c_);
  // Given in the order they were applied; undone from the last.
  const ProcessResult r = Ips({"--revert", "--no-backup", P("rom.sfc"), P("ab.ups"), P("bc.ups")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.sfc"), a_);
}

TEST_F(Stack, APatchAlreadyAppliedIsPassedOver) {
  WriteFile(FromUtf8(P("rom.sfc")), b_);
  const ProcessResult r = Ips({P("rom.sfc"), P("ab.ups"), P("bc.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(Has(r.out, "ab.ups (already applied)")) << r.out;
  EXPECT_EQ(Read("rom.sfc"), c_);
  EXPECT_EQ(Read("rom.sfc.bak"), b_);
}

TEST_F(Stack, RoomForTheResultsBetweenIsCheckedFirst) {
  // A few bytes that name a result of 1 EiB: one byte, then a copy of it over and over.
  const std::uint64_t huge = std::uint64_t{1} << 60;
  WriteFile(FromUtf8(P("huge.bps")), DeltaBuilder::Bps(b_.size(), huge)
                                         .TargetRead({0x42})
                                         .TargetCopy(huge - 1, 0)
                                         .Finish(Crc32(0, b_), 0));
  const ProcessResult r = Ips({P("rom.sfc"), P("ab.ips"), P("huge.bps")});
  EXPECT_EQ(r.status, 2) << r.err;
  EXPECT_TRUE(Has(r.err, "2 patches in one run need") && Has(r.err, "nothing was written"))
      << r.err;
  EXPECT_EQ(Read("rom.sfc"), a_);
  EXPECT_EQ(Left(), std::set<std::string>{"rom.sfc"});
}

TEST_F(Stack, AtMostSixtyFourPatches) {
  std::vector<std::string> args = {P("rom.sfc")};
  for (int i = 0; i < 65; ++i) args.push_back(P("ab.ips"));
  ProcessResult r = Ips(args);
  EXPECT_EQ(r.status, 64);
  EXPECT_TRUE(Has(r.err, "at most 64 patches")) << r.err;
  args.pop_back();  // 64: the same IPS patch 64 times sets the same bytes each time
  r = Ips(args);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(Read("rom.sfc"), b_);
}

// --json: the same facts as the lines, for scripts, on success and on failure alike.
TEST_F(Stack, JsonTellsWhatTheRunDid) {
  using nlohmann::json;
  ProcessResult r = Ips({"--json", P("rom.sfc"), P("ab.ips"), P("bc.bps")});
  ASSERT_EQ(r.status, 0) << r.err;
  json j = json::parse(r.out);
  EXPECT_EQ(j["exit"], 0);
  EXPECT_EQ(j["result"], "patched");
  EXPECT_EQ(j["rom"], P("rom.sfc"));
  EXPECT_EQ(j["written"], P("rom.sfc"));
  EXPECT_EQ(j["backup"], P("rom.sfc") + ".bak");
  EXPECT_EQ(j["size_before"], a_.size());
  EXPECT_EQ(j["size_after"], c_.size());
  EXPECT_EQ(j["crc32_before"], CrcText(a_));
  EXPECT_EQ(j["crc32_after"], CrcText(c_));
  ASSERT_EQ(j["patches"].size(), 2u);
  EXPECT_EQ(j["patches"][0]["format"], "IPS");
  EXPECT_EQ(j["patches"][0]["crc32_after"], CrcText(b_));
  EXPECT_EQ(j["patches"][1]["path"], P("bc.bps"));
  EXPECT_EQ(j["patches"][1]["format"], "BPS");

  // Applied already: said, and nothing written.
  r = Ips({"--json", P("rom.sfc"), P("bc.bps")});
  j = json::parse(r.out);
  EXPECT_EQ(j["result"], "already_patched");
  EXPECT_EQ(j["patches"][0]["already_applied"], true);
  EXPECT_EQ(j["written"], nullptr);

  // Failures: the exit status and the error lines, in the object too.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"--json", P("rom.sfc"), P("ab.ips"), P("ab.ups")},
                                             {"--json", "--bogus", P("rom.sfc"), P("ab.ips")},
                                             {"--json", P("rom.sfc")}}) {
    r = Ips(args);
    ASSERT_NE(r.status, 0);
    j = json::parse(r.out);
    EXPECT_EQ(j["exit"], r.status);
    EXPECT_EQ(j["result"], "failed");
    ASSERT_FALSE(j["errors"].empty()) << r.out;
    EXPECT_TRUE(Has(r.err, j["errors"][0].get<std::string>())) << r.out;
  }
  EXPECT_EQ(Read("rom.sfc"), c_);
}

}  // namespace
}  // namespace patcher::test
