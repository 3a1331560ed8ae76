#include "tools/io/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace lorvan::tools {

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: some file systems cannot sync a directory
  close(fd);
}

}  // namespace

bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error) {
  while (size > 0) {
    const ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = SystemError("cannot write");
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  Discard();
  seekable_ = false;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  // Write beside the file a symbolic link names, so that the link stays.
  char resolved[PATH_MAX];
  target_ = realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
  struct stat st {};
  const bool exists = stat(target_.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    error = "is a directory";
    return false;
  }
  if (exists && S_ISREG(st.st_mode) && access(target_.c_str(), W_OK) != 0) {
    // Renaming over it would succeed; writing into it would not, so neither do we.
    error = SystemError("cannot write");
    return false;
  }
  if (exists && !S_ISREG(st.st_mode)) {
    // A device or a named pipe: nothing to replace, write into it.
    fd_ = open(target_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd_ < 0) {
      error = SystemError("cannot open for writing");
      return false;
    }
    owns_fd_ = true;
    return true;
  }
  const std::string dir = DirectoryOf(target_);
  const std::string base = target_.substr(target_.rfind('/') + 1);
  std::string temp = dir + "/." + base.substr(0, 200) + ".XXXXXX";
  fd_ = mkostemp(&temp[0], O_CLOEXEC);
  if (fd_ < 0) {
    error = SystemError("cannot create a file in " + dir);
    return false;
  }
  owns_fd_ = true;
  seekable_ = true;
  temp_path_ = temp;
  // mkostemp makes the file private: give it the mode of the file it
  // replaces, or the one a new file would get.
  const mode_t mask = umask(0);
  umask(mask);
  fchmod(fd_, exists ? st.st_mode & 07777 : 0666 & ~mask);
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (fd_ < 0) {
    error = "not open";
    return false;
  }
  if (!temp_path_.empty()) {
    if (fsync(fd_) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    const int fd = fd_;
    fd_ = -1;
    owns_fd_ = false;
    if (close(fd) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
      error = SystemError("cannot write");
      Discard();
      return false;
    }
    temp_path_.clear();
    SyncDirectory(DirectoryOf(target_));
    return true;
  }
  const int fd = fd_;
  const bool owned = owns_fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (owned && close(fd) != 0) {
    error = SystemError("cannot write");
    return false;
  }
  return true;
}

}  // namespace lorvan::tools
