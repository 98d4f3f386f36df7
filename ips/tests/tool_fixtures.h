#pragma once

// The real Ips run on files in a test's own directory, and the patches made by the formats'
// own programs (make_tool_fixtures.sh, run by ctest before the tests) to apply with it.
#include <string>
#include <vector>

#include "ips/tests/run_process.h"
#include "ips/tests/test_files.h"

namespace patcher::test {

// Runs the built Ips and reads and writes the files of the test's directory by name.
class IpsTest : public TempDirTest {
 protected:
  ProcessResult Ips(const std::vector<std::string>& args) { return RunProgram(IpsProgram(), args); }
  Buf Read(const std::string& name) { return ReadFile(FromUtf8(P(name))); }
  void Write(const std::string& name, const Buf& b) { WriteFile(FromUtf8(P(name)), b); }
  bool Exists(const std::string& name) { return stdfs::exists(FromUtf8(P(name))); }
};

class ToolFixtureTest : public IpsTest {
 protected:
  // A fixture, copied into the test's own directory.
  void Copy(const std::string& name) {
    stdfs::copy_file(FromUtf8(std::string(TOOL_FIXTURES) + "/" + name), FromUtf8(P(name)),
                     stdfs::copy_options::overwrite_existing);
  }
  Buf Fixture(const std::string& name) {
    return ReadFile(FromUtf8(std::string(TOOL_FIXTURES) + "/" + name));
  }
};

inline bool Has(const std::string& s, const std::string& part) {
  return s.find(part) != std::string::npos;
}

}  // namespace patcher::test
