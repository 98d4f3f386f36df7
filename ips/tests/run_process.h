#pragma once

// Runs a program with arguments given as they stand (UTF-8) and collects its exit status and
// its standard output and error. One implementation per platform.
#include <functional>
#include <string>
#include <vector>

namespace patcher::test {

struct ProcessResult {
  int status = -1;  // the exit status; 128 + the signal's number when a signal ended it
  std::string out;
  std::string err;
};

ProcessResult RunProgram(const std::string& program, const std::vector<std::string>& args);

// A program the build made, named by the path CMake gives it, as this platform starts it.
std::string BuiltProgram(const std::string& path);

// The built Ips executable, as CMake placed it.
std::string IpsProgram();

}  // namespace patcher::test
