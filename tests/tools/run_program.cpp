#include "run_program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace lorvan::test {

namespace {

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void Redirect(const std::string& path, int flags, int target) {
  const int fd = open(path.c_str(), flags, 0644);
  if (fd < 0) _exit(126);
  dup2(fd, target);
  close(fd);
}

}  // namespace

RunResult RunProgram(const std::vector<std::string>& args, const std::string& dir, const RunOptions& options) {
  // Captured streams go to files outside `dir`, so that they never show up in its listing.
  char out_template[] = "/tmp/lorvan-run-out-XXXXXX";
  char err_template[] = "/tmp/lorvan-run-err-XXXXXX";
  const int out_fd = mkstemp(out_template);
  const int err_fd = mkstemp(err_template);
  close(out_fd);
  close(err_fd);
  const std::string out_path = options.stdout_path.empty() ? out_template : options.stdout_path;

  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    Redirect(options.stdin_path.empty() ? "/dev/null" : options.stdin_path, O_RDONLY, STDIN_FILENO);
    Redirect(out_path, O_WRONLY | O_CREAT | O_TRUNC, STDOUT_FILENO);
    Redirect(err_template, O_WRONLY | O_CREAT | O_TRUNC, STDERR_FILENO);
    if (options.file_size_limit >= 0) {
      // Past the limit a write fails with EFBIG, as on a full disk, instead of a signal.
      signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {static_cast<rlim_t>(options.file_size_limit),
                             static_cast<rlim_t>(options.file_size_limit)};
      setrlimit(RLIMIT_FSIZE, &limit);
    }
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  if (options.stdout_path.empty()) result.out = Slurp(out_template);
  result.err = Slurp(err_template);
  unlink(out_template);
  unlink(err_template);
  return result;
}

RunResult RunShell(const std::string& command, const std::string& dir) {
  return RunProgram({"/bin/sh", "-c", command}, dir);
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace lorvan::test
