#pragma once

// Making a patch, as each format's home sees it: the two files (and the metadata) and the
// few settings the user chose go in; the patch and what to say of it come out, or the
// problem that stopped it. Only ips/command reads the command line, reads and writes the
// files by name and turns the lines into messages and exit statuses. A maker works on both
// files read whole, or, for formats made in bounded memory (xdelta, PPF), reads them as it
// goes and writes the patch into a file the command created.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ips/base/result.h"
#include "ips/engine/problem.h"
#include "ips/format/patch.h"
#include "ips/fs/fs.h"

namespace patcher {

// Called now and then with the share of the work done, from 0 to 1; may be empty.
using Progress = std::function<void(double done)>;

// What the user asked of the making beyond the files.
struct MakeRequest {
  bool ppf_validate = false;  // PPF: carry the original's validation block
  bool ppf_undo = false;      // PPF: carry the original's bytes under every record
  bool no_secondary = false;  // xdelta: no LZMA secondary compression
  // What an xdelta patch records of both files: their names without folders.
  std::string original_name, modified_name;
  Progress progress;
};

// Both files read whole, for a maker that works on them in memory.
struct MakeInputs {
  Bytes original, modified;
  std::optional<Bytes> metadata;  // the file given with --metadata, if one was
};

// Both files opened, for a maker that reads them as it goes, and the patch's file, created
// and empty: the maker writes the patch into it, the command commits it.
struct MakeFiles {
  fs::InputFile& original;
  fs::InputFile& modified;
  // Bytes left out of the front of both files (an SNES copier header they share): the patch
  // is made from what follows. `modified` is read in order from its start.
  std::uint64_t skip = 0;
  fs::OutputFile& patch;
};

// A file as a patch was made from it, for the success line.
struct MadeFrom {
  std::uint64_t size = 0;
  std::uint32_t crc = 0;
};

struct Made {
  std::vector<std::uint8_t> patch;  // made whole: the patch, which the command writes
  std::string what;                 // for the success line: "IPS patch of 16 bytes, 1 record"
  std::vector<Line> warnings;       // about the original or the modified file
  // Made as the files were read: each file as read (past `skip`), and a warning when the
  // patch changes nothing. The command takes both itself of files read whole.
  MadeFrom original, modified;
};

// A maker's two shapes, as the table of makers holds them (registry.h).
using MakeWhole = Result<Made, Problem> (*)(const MakeRequest& request, const MakeInputs& in);
using MakeStreamed = Result<Made, Problem> (*)(const MakeRequest& request, MakeFiles& files);

// The file a maker cannot read or write: "cannot read the original: WHY".
inline Problem FileProblem(Role role, const std::string& doing, const fs::Error& e) {
  return {Trouble::kFile, {role, doing + ": " + e.text}};
}

}  // namespace patcher
