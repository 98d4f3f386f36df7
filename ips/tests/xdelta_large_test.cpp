// An xdelta patch that copies from past 4 GiB of a sparse ROM: offsets stay 64-bit all the way
// from the patch to the read. POSIX only, where sparse files are cheap.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"
#include "ips/tests/vcdiff_builder.h"

namespace patcher::test {
namespace {

class XdeltaLarge : public TempDirTest {};

TEST_F(XdeltaLarge, CopiesFromPastFourGiB) {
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

}  // namespace
}  // namespace patcher::test
