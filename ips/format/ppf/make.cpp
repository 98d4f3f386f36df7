/*
 * Makes PPF 3.0 patches from two files of one size. PpfHeader lays out the fixed header.
 * AppendPpfRecords turns one aligned stretch of both files into records. Maker::Stream reads both
 * files a mebibyte at a time and feeds each stretch to AppendPpfRecords at its file offset. It
 * keeps running CRC32s of both files and writes the growing patch out whenever it reaches a
 * mebibyte. Because AppendPpfRecords sees one stretch at a time, no record crosses a stretch
 * boundary.
 */
#include "ips/format/ppf/make.h"

#include <algorithm>
#include <cstring>

#include "ips/base/endian.h"
#include "ips/base/text.h"
#include "ips/engine/result.h"
#include "ips/format/crc32.h"

namespace patcher {
namespace {

constexpr std::size_t kDescriptionSize = 50;
// The head is 9 bytes: 8 for the offset and 1 for the length byte.
constexpr std::size_t kRecordHead = 9;  // an 8-byte offset and a length
// 255 is the most a record's single length byte can hold.
constexpr std::size_t kMaxRecord = 255;

}  // namespace

std::vector<std::uint8_t> PpfHeader(std::span<const std::uint8_t> block, bool undo) {
  // kFlags is 56, just after the 6-byte signature and the 50-byte description: image type, block
  // flag, undo flag, unused byte.
  constexpr std::size_t kFlags = 6 + kDescriptionSize;
  // The buffer is filled with spaces so the description is blank. The header is 60 bytes without a
  // block and 1084 with one.
  std::vector<std::uint8_t> header(kFlags + 4 + block.size(), ' ');
  // The method byte 2 is what ReadHeader in ppf.cpp requires for version "30".
  std::memcpy(header.data(), "PPF30\x02", 6);
  header[kFlags] = 0;  // a BIN image
  header[kFlags + 1] = block.empty() ? 0 : 1;
  header[kFlags + 2] = undo ? 1 : 0;
  header[kFlags + 3] = 0;  // unused
  std::copy(block.begin(), block.end(), header.begin() + kFlags + 4);
  return header;
}

std::size_t AppendPpfRecords(std::uint64_t base, std::span<const std::uint8_t> original,
                             std::span<const std::uint8_t> modified, bool undo,
                             std::vector<std::uint8_t>& patch) {
  const std::size_t n = original.size();
  // What one unchanged byte inside a record costs: itself, and its undo byte.
  const std::size_t per_byte = undo ? 2 : 1;
  std::size_t records = 0;
  for (std::size_t i = 0; i < n;) {
    if (original[i] == modified[i]) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    std::size_t end = i + 1;  // past the last changed byte taken
    // The record grows until it holds 255 bytes or the stretch runs out.
    while (end < n && end - start < kMaxRecord) {
      // The next changed byte, looked for only as far as joining it still pays.
      std::size_t next = end;
      // The gap is searched only while its cost stays under 9 bytes. Without undo a gap of up to 8
      // unchanged bytes is joined; with undo (2 bytes each) a gap of up to 4.
      while (next < n && original[next] == modified[next] &&
             (next - end + 1) * per_byte < kRecordHead) {
        ++next;
      }
      // Trace without undo: changed bytes at 0 and 9 become one 10-byte record. Changed bytes at 0
      // and 10 stop at next = 9, which is unchanged, so they become two records.
      if (next == n || original[next] == modified[next] || next + 1 - start > kMaxRecord) break;
      end = next + 1;
    }
    // Record layout: a little-endian 8-byte offset, the length byte, the new bytes, then with undo
    // the old bytes.
    AppendLe(patch, base + start, 8);
    // end - start is between 1 and 255 here, so the cast does not truncate.
    patch.push_back(static_cast<std::uint8_t>(end - start));
    patch.insert(patch.end(), modified.begin() + static_cast<std::ptrdiff_t>(start),
                 modified.begin() + static_cast<std::ptrdiff_t>(end));
    if (undo) {
      patch.insert(patch.end(), original.begin() + static_cast<std::ptrdiff_t>(start),
                   original.begin() + static_cast<std::ptrdiff_t>(end));
    }
    ++records;
    i = end;
  }
  return records;
}

}  // namespace patcher

namespace patcher::ppf {
namespace {

// n bytes of `file` at `at`, all of them.
Done ReadAll(fs::InputFile& file, Role role, const char* doing, std::uint64_t at,
             std::uint8_t* into, std::size_t n) {
  const auto got = file.ReadAt(at, into, n);
  if (!got) return Fail(FileProblem(role, doing, got.error()));
  // A short read is reported as the file having shrunk while it was read.
  if (*got != n) {
    return Fail(
        FileProblem(role, doing, {fs::ErrorCode::kOther, "it became shorter while it was read"}));
  }
  return {};
}

Done Write(fs::OutputFile& out, const std::vector<std::uint8_t>& bytes) {
  if (auto s = out.Write(bytes.data(), bytes.size()); !s) {
    return Fail(FileProblem(Role::kPatch, "cannot write it", s.error()));
  }
  return {};
}

}  // namespace

Result<Made, Problem> Maker::Stream(const MakeRequest& request, MakeFiles& files) {
  const char* const kReadOriginal = "cannot read the original";
  const char* const kReadModified = "cannot read the modified file";
  fs::InputFile& original = files.original;
  fs::InputFile& modified = files.modified;
  const std::uint64_t size = original.Size();
  // PPF records only overwrite bytes, so files of different sizes are refused before anything is
  // written.
  if (modified.Size() != size) {
    return Fail(Problem{Trouble::kCannotExpress,
                        {Role::kModified, "has " + std::to_string(modified.Size()) + " bytes and ",
                         ": ", Role::kOriginal,
                         " " + std::to_string(size) +
                             ": a PPF patch cannot change a file's size (make a BPS or xdelta "
                             "patch); nothing was written"}});
  }
  // The validation block is taken from the original at 0x9320, so the original must reach 0x9720.
  if (request.ppf_validate && size < kPpfBlockAt + kPpfBlockSize) {
    return Fail(Problem{Trouble::kUsage,
                        {Role::kOriginal,
                         "has " + std::to_string(size) +
                             " bytes, too few for --ppf-validate: the validation block is the "
                             "1024 bytes at offset 0x9320, so the original needs at least " +
                             std::to_string(kPpfBlockAt + kPpfBlockSize) + " bytes",
                         " "}});
  }
  // Without --ppf-validate the block is empty, so ReadAll asks for 0 bytes and the header gets no
  // block.
  std::vector<std::uint8_t> block(request.ppf_validate ? kPpfBlockSize : 0);
  if (auto s = ReadAll(original, Role::kOriginal, kReadOriginal, kPpfBlockAt, block.data(),
                       block.size());
      !s) {
    return s.failure();
  }
  // The header is the first thing in `patch`, so it goes out with the first flush.
  std::vector<std::uint8_t> patch = PpfHeader(block, request.ppf_undo);
  std::uint64_t patch_size = 0, records = 0;
  std::uint32_t original_crc = 0, modified_crc = 0;
  bool same = true;
  // One mebibyte is both the size of each stretch read and the size at which the patch buffer is
  // flushed.
  const std::size_t chunk = std::size_t{1} << 20;
  std::vector<std::uint8_t> a(chunk), b(chunk);
  for (std::uint64_t pos = 0; pos < size;) {
    // Progress is the fraction read before this stretch: 0 on the first call, never 1.
    if (request.progress) request.progress(static_cast<double>(pos) / static_cast<double>(size));
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(chunk, size - pos));
    if (auto s = ReadAll(original, Role::kOriginal, kReadOriginal, pos, a.data(), n); !s) {
      return s.failure();
    }
    if (auto s = ReadAll(modified, Role::kModified, kReadModified, pos, b.data(), n); !s) {
      return s.failure();
    }
    const Bytes before(a.data(), n), after(b.data(), n);
    // Passing the running value continues the CRC32 across stretches as if the whole file were
    // hashed at once.
    original_crc = Crc32(original_crc, before);
    modified_crc = Crc32(modified_crc, after);
    // Passing `pos` as the base makes record offsets absolute in the file.
    records += AppendPpfRecords(pos, before, after, request.ppf_undo, patch);
    same = same && std::equal(before.begin(), before.end(), after.begin());
    pos += n;
    // Writing once the buffer reaches a mebibyte keeps memory at about one chunk plus one
    // stretch's records.
    if (patch.size() >= chunk || pos == size) {
      if (auto s = Write(files.patch, patch); !s) return s.failure();
      patch_size += patch.size();
      patch.clear();
    }
  }
  // This is reached only when size is 0 and the loop never ran; otherwise the last stretch already
  // flushed and cleared the buffer.
  if (!patch.empty()) {  // an empty file: the header alone
    if (auto s = Write(files.patch, patch); !s) return s.failure();
    patch_size += patch.size();
  }
  Made made;
  made.what = "PPF 3.0 patch of " + std::to_string(patch_size) + " bytes, " +
              Plural(records, "record", "records");
  if (request.ppf_validate) made.what += ", validation block";
  if (request.ppf_undo) made.what += ", undo data";
  made.original = {size, original_crc};
  made.modified = {size, modified_crc};
  // Identical files still produce a valid header-only patch, with a warning.
  if (same) {
    made.warnings.push_back({Role::kOriginal, "and ", " ", Role::kModified,
                             " are identical; the patch changes nothing"});
  }
  return made;
}

}  // namespace patcher::ppf
