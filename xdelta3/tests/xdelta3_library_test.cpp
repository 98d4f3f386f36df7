#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

// Last: xdelta3.h is C and defines short macros of its own.
extern "C" {
#include <xdelta3.h>
}

namespace {

using Bytes = std::vector<uint8_t>;

// Small enough that every patch spans several source blocks, input chunks and windows.
constexpr usize_t kBlockSize = 1 << 14;
constexpr usize_t kChunk = 1 << 15;
constexpr usize_t kWindow = 1 << 16;

struct Outcome {
  int code = 0;  // 0, or what the stream returned
  std::string message;
  Bytes output;
};

// Runs a configured stream over all of `input` through xdelta3's stream interface: input in
// chunks, source blocks handed over when the stream asks for them, output collected.
Outcome Run(xd3_stream& stream, const Bytes& source, const Bytes& input, bool encode) {
  Outcome outcome;
  xd3_source src{};
  src.blksize = kBlockSize;
  src.max_winsize = std::max<xoff_t>(source.size(), XD3_ALLOCSIZE);
  outcome.code = xd3_set_source_and_size(&stream, &src, source.size());
  size_t fed = 0;
  bool flushed = false;
  while (outcome.code == 0) {
    const int ret = encode ? xd3_encode_input(&stream) : xd3_decode_input(&stream);
    switch (ret) {
      case XD3_INPUT: {
        if (flushed) return outcome;
        const usize_t n = static_cast<usize_t>(std::min<size_t>(kChunk, input.size() - fed));
        if (fed + n == input.size()) {
          xd3_set_flags(&stream, stream.flags | XD3_FLUSH);
          flushed = true;
        }
        xd3_avail_input(&stream, input.data() + fed, n);
        fed += n;
        break;
      }
      case XD3_OUTPUT:
        outcome.output.insert(outcome.output.end(), stream.next_out,
                              stream.next_out + stream.avail_out);
        xd3_consume_output(&stream);
        break;
      case XD3_GETSRCBLK: {
        const xoff_t start = std::min<xoff_t>(src.getblkno * src.blksize, source.size());
        src.curblkno = src.getblkno;
        src.curblk = source.data() + start;
        src.onblk = static_cast<usize_t>(std::min<xoff_t>(src.blksize, source.size() - start));
        break;
      }
      case XD3_GOTHEADER:
      case XD3_WINSTART:
      case XD3_WINFINISH:
        break;
      default:
        outcome.code = ret;
    }
  }
  outcome.message = xd3_errstring(&stream);
  return outcome;
}

Outcome Code(const xd3_config& config, const Bytes& source, const Bytes& input, bool encode) {
  xd3_config c = config;
  xd3_stream stream;
  Outcome outcome;
  outcome.code = xd3_config_stream(&stream, &c);
  if (outcome.code == 0) outcome = Run(stream, source, input, encode);
  if (outcome.code == 0) outcome.code = xd3_close_stream(&stream);
  if (outcome.code != 0 && outcome.message.empty()) outcome.message = xd3_errstring(&stream);
  xd3_free_stream(&stream);
  return outcome;
}

Outcome Encode(int flags, const Bytes& source, const Bytes& target) {
  xd3_config config;
  xd3_init_config(&config, flags | XD3_ADLER32);
  config.winsize = kWindow;
  return Code(config, source, target, true);
}

Outcome Decode(const Bytes& patch, const Bytes& source, uint64_t lzma_memlimit = 0) {
  xd3_config config;
  xd3_init_config(&config, 0);
  config.lzma_memlimit = lzma_memlimit;
  return Code(config, source, patch, false);
}

// Text-like records, so that secondary compression has something to save, with a little noise.
Bytes Original() {
  Bytes bytes;
  uint32_t state = 12345;
  for (int record = 0; record < 6000; ++record) {
    state = state * 1103515245u + 12345u;
    const std::string line =
        "record " + std::to_string(record) + " value " + std::to_string(state >> 20) + "\n";
    bytes.insert(bytes.end(), line.begin(), line.end());
  }
  return bytes;
}

// Bytes changed at intervals, a block moved to the end, a run of one value inserted.
Bytes Modified(const Bytes& original) {
  Bytes bytes = original;
  for (size_t i = 100; i < bytes.size(); i += 997) bytes[i] ^= 0x20;
  const Bytes moved(bytes.begin() + 20000, bytes.begin() + 30000);
  bytes.erase(bytes.begin() + 20000, bytes.begin() + 30000);
  bytes.insert(bytes.end(), moved.begin(), moved.end());
  bytes.insert(bytes.begin() + 50000, 3000, 0xA5);
  return bytes;
}

// The VCDIFF header: magic, version, indicator (bit 0: a secondary compressor), its id.
int SecondaryId(const Bytes& patch) {
  if (patch.size() < 6 || patch[0] != 0xD6 || patch[1] != 0xC3 || patch[2] != 0xC4) return -1;
  return (patch[4] & 1) ? patch[5] : 0;
}

struct Secondary {
  const char* name;
  int flag;
  int id;  // in the patch header; not IANA's, xdelta3's own
};

void PrintTo(const Secondary& secondary, std::ostream* out) { *out << secondary.name; }

class SecondaryTest : public testing::TestWithParam<Secondary> {};

TEST_P(SecondaryTest, EncodesAndDecodesBack) {
  const Bytes original = Original();
  const Bytes modified = Modified(original);
  const Outcome patch = Encode(GetParam().flag, original, modified);
  ASSERT_EQ(patch.code, 0) << patch.message;
  EXPECT_EQ(SecondaryId(patch.output), GetParam().id);
  // A delta, not a copy: most of the file comes from the original.
  EXPECT_LT(patch.output.size(), modified.size() / 4);

  const Outcome result = Decode(patch.output, original);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_TRUE(result.output == modified);
}

INSTANTIATE_TEST_SUITE_P(Xdelta3, SecondaryTest,
                         testing::Values(Secondary{"none", 0, 0}, Secondary{"djw", XD3_SEC_DJW, 1},
                                         Secondary{"fgk", XD3_SEC_FGK, 16},
                                         Secondary{"lzma", XD3_SEC_LZMA, 2}),
                         [](const testing::TestParamInfo<Secondary>& info) {
                           return std::string(info.param.name);
                         });

// Our patch to xdelta3: the LZMA decoder is held to xd3_config.lzma_memlimit, and going over it
// is a memory error, not a damaged patch.
TEST(Xdelta3, LzmaDecoderKeepsToItsMemoryLimit) {
  const Bytes original = Original();
  const Bytes modified = Modified(original);
  const Outcome patch = Encode(XD3_SEC_LZMA, original, modified);
  ASSERT_EQ(patch.code, 0) << patch.message;

  const Outcome refused = Decode(patch.output, original, 4096);
  EXPECT_EQ(refused.code, ENOMEM);
  EXPECT_EQ(refused.message, "lzma decoding needs more memory than allowed");

  const Outcome decoded = Decode(patch.output, original, 64u << 20);
  ASSERT_EQ(decoded.code, 0) << decoded.message;
  EXPECT_TRUE(decoded.output == modified);
}

Bytes ReadFile(const std::string& name) {
  std::string path = std::string(PROGRAM_PATCH_DIR) + "/" + name;
#ifdef _WIN32
  // Under Wine, drive Z: is the Unix root that CMake named the directory in.
  path = "Z:" + path;
#endif
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << "cannot read " << path << " (made by make_program_patch.sh under ctest)";
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(Xdelta3, DecodesThePatchOfDebiansProgram) {
  const Bytes original = ReadFile("original");
  const Bytes modified = ReadFile("modified");
  const Bytes patch = ReadFile("patch.xdelta");
  ASSERT_FALSE(patch.empty());
  EXPECT_EQ(SecondaryId(patch), 2);  // the program's default, LZMA

  const Outcome result = Decode(patch, original);
  ASSERT_EQ(result.code, 0) << result.message;
  EXPECT_TRUE(result.output == modified);
}

}  // namespace
