#include "ips/dat/dat.h"

#include <algorithm>

#include "ips/base/text.h"
#include "ips/fs/fs.h"
#include "rom_fields.h"

namespace patcher::dat {
namespace {

// Whether the DAT is XML: its first character, past a byte order mark and blanks, opens a
// tag. Expat itself reads UTF-16 by its mark, so UTF-16 counts too.
bool LooksLikeXml(std::span<const std::uint8_t> bytes) {
  static const std::uint8_t kUtf8Mark[] = {0xEF, 0xBB, 0xBF};
  if (bytes.size() >= 3 && std::equal(kUtf8Mark, kUtf8Mark + 3, bytes.begin())) {
    bytes = bytes.subspan(3);
  } else if (bytes.size() >= 2 &&
             ((bytes[0] == 0xFF && bytes[1] == 0xFE) || (bytes[0] == 0xFE && bytes[1] == 0xFF))) {
    return true;
  }
  for (const std::uint8_t b : bytes) {
    if (b == ' ' || b == '\t' || b == '\r' || b == '\n') continue;
    return b == '<';
  }
  return false;
}

// Whether `name` ends in `suffix` (lowercase), in any case: "GAMES.DAT" is a DAT too.
bool EndsWithFolded(const std::string& name, std::string_view suffix) {
  if (name.size() < suffix.size()) return false;
  return std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(),
                    [](char lower, char c) { return AsciiLower(c) == lower; });
}

Result<std::vector<DatRom>, std::string> ReadDat(const std::string& path) {
  fs::InputFile file;
  if (auto opened = file.Open(path); !opened) {
    return Fail(path + ": cannot read the DAT: " + opened.error().text);
  }
  if (file.Size() > kMaxDatSize) {
    return Fail(path + ": the DAT is " + std::to_string(file.Size()) + " bytes, more than the " +
                std::to_string(kMaxDatSize >> 20) + " MiB a DAT may have");
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.Size()));
  std::size_t got = 0;
  while (got < bytes.size()) {
    auto n = file.Read(bytes.data() + got, bytes.size() - got);
    if (!n) return Fail(path + ": cannot read the DAT: " + n.error().text);
    if (*n == 0) break;  // cut short while read: what is there is read
    got += *n;
  }
  bytes.resize(got);
  return ParseDat(bytes, path);
}

}  // namespace

Result<std::vector<DatRom>, std::string> ParseDat(std::span<const std::uint8_t> bytes,
                                                  const std::string& dat_name) {
  if (LooksLikeXml(bytes)) return internal::ParseXml(bytes, dat_name);
  return internal::ParseClrmamepro(bytes, dat_name);
}

std::size_t DatIndex::KeyHash::operator()(const Key& key) const {
  // The CRC is already well spread; the size tells apart the few that share one.
  return std::hash<std::uint64_t>()(key.size * 0x9E3779B97F4A7C15ull ^ key.crc32);
}

void DatIndex::Add(std::vector<DatRom> roms) {
  for (DatRom& rom : roms) {
    if (rom.crc32) by_key_[Key{rom.size, *rom.crc32}].push_back(roms_.size());
    roms_.push_back(std::move(rom));
  }
}

std::vector<const DatRom*> DatIndex::Find(std::uint64_t size, std::uint32_t crc32) const {
  std::vector<const DatRom*> found;
  const auto it = by_key_.find(Key{size, crc32});
  if (it == by_key_.end()) return found;
  for (const std::size_t i : it->second) found.push_back(&roms_[i]);
  return found;
}

std::string DefaultDatFolder(Platform platform, const Environment& environment) {
  switch (platform) {
    case Platform::kPosix: {
      std::string data = environment("XDG_DATA_HOME");
      if (data.empty() || data[0] != '/') {
        const std::string home = environment("HOME");
        // A relative home would make the folder depend on where the run starts.
        if (home.empty() || home[0] != '/') return "";
        data = home + (home.back() == '/' ? "" : "/") + ".local/share";
      }
      return data + (data.back() == '/' ? "" : "/") + "romwright/dat/";
    }
    case Platform::kWindows: {
      const std::string local = environment("LOCALAPPDATA");
      // "C:\..." or "\\server\...": a drive-relative or relative path names no one place.
      const bool absolute =
          (local.size() >= 3 && local[1] == ':' && (local[2] == '\\' || local[2] == '/')) ||
          (local.size() >= 2 && local[0] == '\\' && local[1] == '\\');
      if (!absolute) return "";
      return local + (local.back() == '\\' || local.back() == '/' ? "" : "\\") + "Romwright\\dat\\";
    }
  }
  return "";
}

Result<DatIndex, std::string> LoadDats(const std::vector<std::string>& files,
                                       const std::string& folder,
                                       std::vector<std::string>& warnings) {
  DatIndex index;
  for (const std::string& file : files) {
    auto roms = ReadDat(file);
    if (!roms) return roms.failure();
    index.Add(std::move(*roms));
  }
  if (folder.empty()) return index;
  auto names = fs::ListFiles(folder);
  if (!names) {
    if (names.error().code != fs::ErrorCode::kNotFound) {
      warnings.push_back(folder + ": cannot list the DATs there: " + names.error().text);
    }
    return index;
  }
  // The folder's own separator, so that the names in messages read as the user writes them.
  const char separator = folder.find('\\') != std::string::npos ? '\\' : '/';
  const bool separated = folder.back() == '/' || folder.back() == '\\';
  for (const std::string& name : *names) {
    if (!EndsWithFolded(name, ".dat") && !EndsWithFolded(name, ".xml")) continue;
    auto roms = ReadDat(separated ? folder + name : folder + separator + name);
    if (!roms) {
      warnings.push_back(roms.error() + "; left out");
      continue;
    }
    index.Add(std::move(*roms));
  }
  return index;
}

}  // namespace patcher::dat
