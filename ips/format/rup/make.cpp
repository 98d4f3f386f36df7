/*
 * Builds a one-file RUP patch from a source and a target held in memory. It starts from a
 * 2048-byte zeroed header stamped with "NINJA2" and the UTF-8 flag, and can copy JSON metadata
 * strings into the header's fixed text fields. After the header come one entry with both sizes and
 * MD5s, the longer file's tail stored inverted as the overflow, XOR records over the changed
 * stretches of the shared part, and the command that ends the patch. Maker::Make wraps CreateRup
 * and sorts its failures into command-line or file problems by the text of the message. Number
 * must stay in step with the reader in rup.cpp.
 */
#include "ips/format/rup/make.h"

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "ips/base/text.h"
#include "ips/digest/digest.h"
#include "ips/format/rup/rup.h"

namespace patcher {
namespace {

// Unchanged bytes between two changed stretches are carried along (XOR 0) where a record of
// its own would cost more: a command byte and two numbers of at least two bytes each.
constexpr std::size_t kJoinGap = 6;

// Writes a length byte, then v's bytes least significant first, with no leading zero bytes. For
// example, 0x1234 becomes 02 34 12, and 0 becomes the single byte 00. Any 64-bit value takes at
// most 9 bytes, and the reader accepts that.
void Number(std::vector<std::uint8_t>& p, std::uint64_t v) {
  std::vector<std::uint8_t> bytes;
  for (; v != 0; v >>= 8) bytes.push_back(static_cast<std::uint8_t>(v));
  p.push_back(static_cast<std::uint8_t>(bytes.size()));
  p.insert(p.end(), bytes.begin(), bytes.end());
}

// The text fields from the JSON object, into the header.
Status<std::string> PutMetadata(std::span<const std::uint8_t> metadata,
                                std::vector<std::uint8_t>& header) {
  // With the false argument, invalid JSON gives a discarded value instead of an exception, and the
  // next line checks for it.
  const nlohmann::json json =
      nlohmann::json::parse(metadata.begin(), metadata.end(), nullptr, false);
  if (json.is_discarded()) return Fail(std::string("the metadata is not valid JSON"));
  if (!json.is_object()) return Fail(std::string("the metadata is not a JSON object"));
  for (const auto& [key, value] : json.items()) {
    const rup::Field* field = nullptr;
    // Each key is matched by a linear search of kFields. A key matching no field makes the whole
    // metadata fail; it is not skipped.
    for (const rup::Field& f : rup::kFields) {
      if (key == f.key) field = &f;
    }
    if (!field) {
      std::string known;
      for (const rup::Field& f : rup::kFields)
        known += (known.empty() ? "" : ", ") + std::string(f.key);
      return Fail("the metadata's key \"" + key + "\" is not a RUP field (" + known + ")");
    }
    if (!value.is_string()) return Fail("the metadata's \"" + key + "\" is not a string");
    const std::string text = value.get<std::string>();
    // Text that is exactly the field's size fills the field with no terminating zero. rup::Text
    // then stops at the field's end.
    if (text.size() > field->size) {
      return Fail("the metadata's \"" + key + "\" has " + std::to_string(text.size()) +
                  " bytes, its field holds " + std::to_string(field->size));
    }
    // The header is already zero-filled, so shorter text keeps the zero padding that rup::Text
    // stops at.
    std::copy(text.begin(), text.end(),
              header.begin() + static_cast<std::ptrdiff_t>(field->offset));
  }
  return {};
}

}  // namespace

Result<RupCreated, std::string> CreateRup(std::span<const std::uint8_t> source,
                                          std::span<const std::uint8_t> target,
                                          std::span<const std::uint8_t> metadata) {
  RupCreated made;
  auto& p = made.patch;
  // Zero-filling gives every text field its padding and leaves the bytes not set below as 0.
  p.assign(rup::kHeaderSize, 0);
  std::memcpy(p.data(), "NINJA2", 6);
  p[rup::kEncodingOffset] = 1;  // UTF-8, as JSON is
  if (!metadata.empty()) {
    if (auto s = PutMetadata(metadata, p); !s) return s.failure();
  }
  const auto source_md5 = digest::Of(digest::Algorithm::kMd5, source);
  if (!source_md5) return source_md5.failure();
  const auto target_md5 = digest::Of(digest::Algorithm::kMd5, target);
  if (!target_md5) return target_md5.failure();
  // Command 1 opens the only entry. An empty name follows, then ROM type 0 (a raw file).
  p.push_back(1);
  Number(p, 0);  // no name: a patch of one file
  p.push_back(0);
  Number(p, source.size());
  Number(p, target.size());
  p.insert(p.end(), source_md5->begin(), source_md5->end());
  p.insert(p.end(), target_md5->begin(), target_md5->end());
  const std::size_t shared = std::min(source.size(), target.size());
  // Parse requires both of these when the sizes differ: the mode letter must match the direction,
  // and the length must equal the difference. For example, a 10-byte source and a 13-byte target
  // give 'A', the number 3, and target[10..12] each XOR 0xFF.
  if (source.size() != target.size()) {
    const bool shrinks = source.size() > target.size();
    const auto longer = shrinks ? source : target;
    p.push_back(shrinks ? 'M' : 'A');
    Number(p, longer.size() - shared);
    for (std::size_t i = shared; i < longer.size(); ++i) p.push_back(longer[i] ^ 0xFF);
  }
  for (std::size_t i = 0; i < shared;) {
    if (source[i] == target[i]) {
      ++i;
      continue;
    }
    std::size_t end = i + 1;  // past the last changed byte of the stretch
    // This grows the stretch while another changed byte comes within kJoinGap unchanged bytes of
    // its end. For example, changes at 10 and 14 make one record covering 10..14, since j reaches
    // 14 while 14 - 11 < 6. Changes at 10 and 17 stay apart, because the loop stops at j = 16.
    for (std::size_t j = end; j < shared && j - end < kJoinGap; ++j) {
      if (source[j] != target[j]) end = j + 1;
    }
    // Command 2, then the offset, the length and the XOR bytes. Unchanged bytes inside a joined
    // stretch are stored as 0, so they stay as they are.
    p.push_back(2);
    Number(p, i);
    Number(p, end - i);
    for (std::size_t k = i; k < end; ++k) p.push_back(source[k] ^ target[k]);
    ++made.records;
    i = end;
  }
  // Command 0 ends the patch. Parse refuses any bytes after it.
  p.push_back(0);
  return made;
}

}  // namespace patcher

namespace patcher::rup {

Result<Made, Problem> Maker::Make(const MakeRequest&, const MakeInputs& in) {
  // Without metadata the span is empty, so CreateRup writes no text fields.
  auto made = CreateRup(in.original, in.modified, in.metadata.value_or(Bytes()));
  if (!made) {
    // The metadata's own faults are the command line's; the rest, the files'.
    const bool metadata = in.metadata && made.error().rfind("the metadata", 0) == 0;
    return Fail(Problem{
        metadata ? Trouble::kUsage : Trouble::kFile,
        {metadata ? Role::kMetadata : Role::kModified, made.error() + "; nothing was written"}});
  }
  Made out;
  out.what = "RUP patch of " + std::to_string(made->patch.size()) + " bytes, " +
             Plural(made->records, "record", "records");
  out.patch = std::move(made->patch);
  return out;
}

}  // namespace patcher::rup
