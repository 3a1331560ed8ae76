#include "run_program.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

  const struct passwd* nobody = options.as_nobody ? getpwnam("nobody") : nullptr;
  const uid_t uid = nobody != nullptr ? nobody->pw_uid : 0;
  const gid_t gid = nobody != nullptr ? nobody->pw_gid : 0;
  RunResult result;
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0) _exit(126);
    if (!options.small_fs_dir.empty()) {
      // Private to this process and gone with it: nothing to unmount.
      const std::string size = "size=" + std::to_string(options.small_fs_bytes);
      if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
          mount("tmpfs", options.small_fs_dir.c_str(), "tmpfs", 0, size.c_str()) != 0) {
        _exit(kCannotSetUp);
      }
    }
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
    if (options.open_files_limit >= 0) {
      struct rlimit limit {};
      getrlimit(RLIMIT_NOFILE, &limit);
      limit.rlim_cur = static_cast<rlim_t>(options.open_files_limit);
      setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Last: the streams above are files only their owner may open.
    if (options.as_nobody && (nobody == nullptr || setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
      _exit(kCannotSetUp);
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

bool PermissionsHold(const std::string& program, const std::string& dir, RunOptions& options) {
  if (geteuid() != 0) return true;
  RunOptions probe;
  probe.as_nobody = true;
  if (RunProgram({program, "--help"}, dir, probe).status != 0) {
    std::printf("note: permission cases left out: running as root, and cannot run as nobody here\n");
    return false;
  }
  namespace fs = std::filesystem;
  fs::permissions(dir, fs::perms::others_read | fs::perms::others_exec, fs::perm_options::add);
  options.as_nobody = true;
  return true;
}

std::map<std::string, std::string> Snapshot(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    const std::string name = e.path().filename().string();
    if (e.file_size() <= (1u << 20)) {
      files[name] = Slurp(e.path().string());
    } else {
      const auto modified = e.last_write_time().time_since_epoch().count();
      files[name] = "size " + std::to_string(e.file_size()) + ", modified " + std::to_string(modified);
    }
  }
  return files;
}

std::string ShellQuote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace lorvan::test
