#include "ips/tests/run_process.h"

#include <gtest/gtest.h>

#include "process/process.h"

namespace patcher::test {

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args) {
  auto run = romwright::process::Run({program, args});
  if (const auto* failure = std::get_if<std::string>(&run)) {
    ADD_FAILURE() << *failure;
    return {};
  }
  auto& finished = std::get<romwright::process::Finished>(run);
  return {finished.status, std::move(finished.standard_output), std::move(finished.standard_error)};
}

}  // namespace patcher::test
