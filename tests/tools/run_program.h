#ifndef LORVAN_TESTS_TOOLS_RUN_PROGRAM_H
#define LORVAN_TESTS_TOOLS_RUN_PROGRAM_H

// Runs a built program as a user would and captures what it says.

#include <map>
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
  long open_files_limit = -1;  // soft limit on open files (RLIMIT_NOFILE), the hard one kept; -1: as it is
  // Run as the user nobody (when run as root, so that permissions hold).
  bool as_nobody = false;
  // A tmpfs of `small_fs_bytes` mounted on this directory (relative to the
  // run's directory) for the run alone, in a mount namespace of its own.
  std::string small_fs_dir;
  long small_fs_bytes = 16384;
};

// RunResult::status when the run could not be set up as asked (a user
// switch or a mount that is not permitted here).
inline constexpr int kCannotSetUp = 125;

// Runs `args` (args[0] is the program's path) in `dir`.
RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options = {});

// Runs a /bin/sh command line in `dir`, for pipelines.
RunResult RunShell(const std::string& command, const std::string& dir);

// Permissions bind every user but root: as root, a run that needs them goes
// as nobody (`options.as_nobody`), with `dir` opened to others for reading.
// False, with a note on standard output, where nobody cannot run `program`
// here (a build tree closed to others, say).
bool PermissionsHold(const std::string& program, const std::string& dir, RunOptions& options);

// The regular files under `dir` (its own, not in subdirectories) with their
// contents (past 1 MiB, their size and time of change), for showing that a
// failed run changed nothing.
std::map<std::string, std::string> Snapshot(const std::string& dir);

// Quotes `s` for a shell command line.
std::string ShellQuote(const std::string& s);

}  // namespace lorvan::test

#endif  // LORVAN_TESTS_TOOLS_RUN_PROGRAM_H
