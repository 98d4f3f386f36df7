#pragma once

// EBP patches: IPS patches with a JSON object after "EOF" that describes them ("title",
// "author", "description"). The records are the IPS reader's; this reads and writes the
// object, through a JSON library. Portable.
#include <string>

#include "ips/format/patch.h"

namespace patcher::ebp {

struct Metadata {
  std::string title, author, description;  // as the object has them; "" when it has none
};

// The object after the end marker (`json`, found at byte `at` of the patch). Fields that are
// missing or not strings read as "".
Parsed<Metadata> ReadMetadata(Bytes json, std::uint64_t at);

// The text to append after "EOF" for a JSON object given as text, written compactly; or why
// it cannot be: not one JSON object, or too short to be told from a 3-byte final size.
Result<std::string, std::string> MetadataText(const std::string& json);

}  // namespace patcher::ebp
