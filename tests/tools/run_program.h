#ifndef LORVAN_TESTS_TOOLS_RUN_PROGRAM_H
#define LORVAN_TESTS_TOOLS_RUN_PROGRAM_H

// Runs a built program as a user would and captures what it says.

#include <string>
#include <vector>

namespace lorvan::test {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;  // standard output
  std::string err;  // standard error
};

struct RunOptions {
  std::string stdin_path;     // empty: /dev/null
  std::string stdout_path;    // empty: captured into RunResult::out
  long file_size_limit = -1;  // bytes any file written may reach (RLIMIT_FSIZE); -1: none
};

// Runs `args` (args[0] is the program's path) in `dir`.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options = {});

// Runs a /bin/sh command line in `dir`, for pipelines.
RunResult RunShell(const std::string& command, const std::string& dir);

// Quotes `s` for a shell command line.
std::string ShellQuote(const std::string& s);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOLS_RUN_PROGRAM_H
