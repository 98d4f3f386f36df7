#include "ips/format/ips/ebp.h"

#include <nlohmann/json.hpp>

namespace patcher::ebp {
namespace {

std::string Field(const nlohmann::json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

}  // namespace

Parsed<Metadata> ReadMetadata(Bytes json, std::uint64_t at) {
  // No exceptions: a patch's bytes are not the program's errors.
  const nlohmann::json object = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
  if (object.is_discarded() || !object.is_object()) {
    return Fail(FormatError{ErrorKind::kTrailingBytes, at,
                            "the metadata after the end marker is not a valid JSON object"});
  }
  return Metadata{Field(object, "title"), Field(object, "author"), Field(object, "description")};
}

Result<std::string, std::string> MetadataText(const std::string& json) {
  const nlohmann::json object = nlohmann::json::parse(json, nullptr, false);
  if (object.is_discarded()) return Fail(std::string("not valid JSON"));
  if (!object.is_object()) return Fail(std::string("not a JSON object"));
  // Non-ASCII written escaped, so that the patch reads the same in any encoding.
  std::string text = object.dump(-1, ' ', true);
  // After "EOF", three bytes are a final size: an object must be longer to be read as one.
  if (text.size() <= 3) {
    return Fail("the JSON object " + text +
                " is too short to be told from a 3-byte final size: give it at least one field");
  }
  return text;
}

}  // namespace patcher::ebp
