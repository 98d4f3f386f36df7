// xdelta on POSIX only: a patch that copies from past 4 GiB of a sparse ROM (offsets stay
// 64-bit all the way from the patch to the read), where sparse files are cheap; and patches
// made by Ips applied by Debian's xdelta3 program, which runs here.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"
#include "ips/tests/vcdiff_builder.h"

namespace patcher::test {
namespace {

class XdeltaPosix : public TempDirTest {};

TEST_F(XdeltaPosix, CopiesFromPastFourGiB) {
  const std::uint64_t far = (std::uint64_t{4} << 30) + 4096;
  const std::string text = "bytes far out";
  {
    std::ofstream rom(FromUtf8(P("disc.iso")), std::ios::binary);
    rom.seekp(static_cast<std::streamoff>(far));
    rom << text;
    rom.seekp(static_cast<std::streamoff>(far + 4096));
    rom.put(0);
  }
  WriteFile(FromUtf8(P("fix.xdelta")), CopyFromSource(far, text.size()));
  const ProcessResult r =
      RunProgram(IpsProgram(), {"-o", P("out.bin"), P("disc.iso"), P("fix.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(FromUtf8(P("out.bin"))), Buf(text.begin(), text.end()));
}

// Several windows (the target is larger than one of 8 MiB), bytes moved and repeated: what
// Ips makes, xdelta3 -d turns back into the modified file exactly.
TEST_F(XdeltaPosix, PatchesIpsMakesAreAppliedExactlyByXdelta3) {
  const Buf original = RandomBytes(9 << 20, 5);
  Buf modified = original;
  for (std::size_t i = 4096; i < modified.size(); i += 100000) modified[i] ^= 0x5A;
  modified.insert(modified.begin() + 1000, original.begin() + 5000000, original.begin() + 5100000);
  modified.resize(modified.size() + 30000, 0xEE);
  WriteFile(FromUtf8(P("original.iso")), original);
  WriteFile(FromUtf8(P("modified.iso")), modified);
  ProcessResult r =
      RunProgram(IpsProgram(), {"--create", P("original.iso"), P("modified.iso"), P("fix.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("xdelta patch of "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(" 2 windows;"), std::string::npos) << r.out;
  r = RunProgram("/usr/bin/xdelta3",
                 {"-d", "-s", P("original.iso"), P("fix.xdelta"), P("out.iso")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(FromUtf8(P("out.iso"))), modified);
  // The header holds the files' names as they lie beside each other, no folders.
  const Buf patch = ReadFile(FromUtf8(P("fix.xdelta")));
  const std::string head(patch.begin(), patch.begin() + 64);
  EXPECT_NE(head.find("modified.iso//original.iso/"), std::string::npos);
}

// With --no-secondary, xdelta3 itself finds no secondary compression in the patch (as web
// patchers that cannot decompress it need) and applies it exactly.
TEST_F(XdeltaPosix, PatchesWithoutSecondaryCompressionAreAppliedByXdelta3) {
  const Buf original = RandomBytes(300000, 7);
  Buf modified = original;
  for (std::size_t i = 0; i < modified.size(); i += 5000) modified[i] ^= 0x33;
  WriteFile(FromUtf8(P("original.rom")), original);
  WriteFile(FromUtf8(P("modified.rom")), modified);
  ProcessResult r = RunProgram(IpsProgram(), {"--create", "--no-secondary", P("original.rom"),
                                              P("modified.rom"), P("fix.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  r = RunProgram("/usr/bin/xdelta3", {"printhdr", P("fix.xdelta")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("VCDIFF header indicator:      VCD_APPHEADER \n"), std::string::npos)
      << r.out;
  r = RunProgram("/usr/bin/xdelta3",
                 {"-d", "-s", P("original.rom"), P("fix.xdelta"), P("out.rom")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(ReadFile(FromUtf8(P("out.rom"))), modified);
}

}  // namespace
}  // namespace patcher::test
