#include "tools/io/output_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <mutex>
#include <new>

namespace lorvan::tools {

namespace {

std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

void SyncDirectory(const std::string& dir) {
  const int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  fsync(fd);  // best effort: some file systems cannot sync a directory
  close(fd);
}

// Temporary files being written, for the signal handler to remove: tables
// of slots, a new one chained on whole when all before it are taken, as the
// handler may neither allocate nor lock (the paths are copied beforehand). A
// slot goes free -> filling -> held -> free; the handler takes held slots for
// itself (removing) so that no writer frees or reuses one while it reads the
// path. Not a fixed number: a capture's streams are all held until the last
// is complete, and a capture may have any number of them.
enum SlotState : int { kFree, kFilling, kHeld, kRemoving };
struct TempSlot {
  std::atomic<int> state{kFree};
  char* path = nullptr;
};
constexpr int kTempSlots = 4096;  // a table's
struct TempTable {
  TempSlot slots[kTempSlots];
  std::atomic<TempTable*> next{nullptr};  // never freed once chained on
};
TempTable g_temp_table;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void RemoveTempFilesAndDie(int signal_number) {
  const int saved = errno;
  for (TempTable* table = &g_temp_table; table != nullptr; table = table->next.load()) {
    for (TempSlot& slot : table->slots) {
      int held = kHeld;
      if (slot.state.compare_exchange_strong(held, kRemoving)) unlink(slot.path);
    }
  }
  // Die of the signal as if it had never been caught: the parent sees it.
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal_number, &action, nullptr);
  errno = saved;
  raise(signal_number);  // delivered as the handler returns
}

// Installed once, and only for signals nobody else handles: a host (Python,
// say) with its own handler cleans up in its own way.
void InstallCleanupHandlers() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int s : kCleanupSignals) {
      struct sigaction current {};
      if (sigaction(s, nullptr, &current) != 0 || current.sa_handler != SIG_DFL) continue;
      struct sigaction action {};
      action.sa_handler = RemoveTempFilesAndDie;
      sigemptyset(&action.sa_mask);
      for (int other : kCleanupSignals) sigaddset(&action.sa_mask, other);
      sigaction(s, &action, nullptr);
    }
  });
}

// The slot now holding `path`, or null when memory runs out (the file is
// then only removed by Discard, not on a signal).
TempSlot* HoldTempPath(const std::string& path) {
  char* copy = strdup(path.c_str());
  if (copy == nullptr) return nullptr;
  for (TempTable* table = &g_temp_table;;) {
    for (TempSlot& slot : table->slots) {
      int free = kFree;
      if (!slot.state.compare_exchange_strong(free, kFilling)) continue;
      slot.path = copy;
      slot.state.store(kHeld);
      return &slot;
    }
    TempTable* next = table->next.load();
    if (next == nullptr) {
      TempTable* fresh = new (std::nothrow) TempTable;
      if (fresh == nullptr) {
        std::free(copy);
        return nullptr;
      }
      // Another writer may have chained one on meanwhile: then take that.
      if (table->next.compare_exchange_strong(next, fresh)) {
        next = fresh;
      } else {
        delete fresh;
      }
    }
    table = next;
  }
}

void ReleaseTempPath(void* held_slot) {
  if (held_slot == nullptr) return;
  TempSlot& slot = *static_cast<TempSlot*>(held_slot);
  char* path = slot.path;
  int held = kHeld;
  // Fails only while the handler removes it, and then the process is ending.
  if (slot.state.compare_exchange_strong(held, kFree)) std::free(path);
}

// Six characters no other writer is likely to pick at the same moment.
std::string RandomSuffix() {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::atomic<unsigned> counter{0};
  uint64_t bits = 0;
  if (getrandom(&bits, sizeof bits, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bits)) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    bits = static_cast<uint64_t>(now.tv_nsec) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(getpid()) << 32;
  }
  bits += counter.fetch_add(1) * 0xBF58476D1CE4E5B9ull;
  std::string s(6, 'x');
  for (char& c : s) {
    c = kChars[bits % 62];
    bits /= 62;
  }
  return s;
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

bool FollowLinks(const std::string& path, std::string& target, std::string& error) {
  target = path;
  for (int hops = 0;; ++hops) {
    struct stat st {};
    if (lstat(target.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    if (hops == 40) {
      errno = ELOOP;
      error = SystemError("cannot follow the link");
      return false;
    }
    char link[PATH_MAX];
    const ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
    if (n < 0) {
      error = SystemError("cannot follow the link");
      return false;
    }
    link[n] = '\0';
    target = link[0] == '/' ? std::string(link) : DirectoryOf(target) + "/" + link;
  }
}

OutputFile::~OutputFile() { Discard(); }

void OutputFile::Discard() {
  if (owns_fd_ && fd_ >= 0) close(fd_);
  fd_ = -1;
  owns_fd_ = false;
  finished_ = false;
  if (!temp_path_.empty()) unlink(temp_path_.c_str());
  temp_path_.clear();
  ReleaseTempPath(slot_);
  slot_ = nullptr;
}

bool OutputFile::Open(const std::string& path, std::string& error) {
  Discard();
  seekable_ = false;
  if (path == "-") {
    fd_ = STDOUT_FILENO;
    return true;
  }
  // Write where a symbolic link points, so that the link stays (and a
  // dangling one gets its file).
  if (!FollowLinks(path, target_, error)) return false;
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
  // The kernel applies the umask to a new file's 0666: the process umask is
  // never read or changed (other threads may be creating files).
  // The cleanup signals wait while the file is made and registered, so
  // that none can come between the two.
  InstallCleanupHandlers();
  sigset_t cleanup, previous;
  sigemptyset(&cleanup);
  for (int s : kCleanupSignals) sigaddset(&cleanup, s);
  pthread_sigmask(SIG_BLOCK, &cleanup, &previous);
  std::string temp;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temp = dir + "/." + base.substr(0, 200) + "." + RandomSuffix();
    fd_ = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0 && errno != EEXIST) break;
  }
  const int open_errno = errno;
  if (fd_ >= 0) {
    temp_path_ = temp;
    slot_ = HoldTempPath(temp_path_);
  }
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  if (fd_ < 0) {
    errno = open_errno;
    error = SystemError("cannot create a file in " + dir);
    return false;
  }
  owns_fd_ = true;
  seekable_ = true;
  if (exists) {
    // Replacing a file keeps its owner (where we may give it: as root) and
    // its mode; the owner first, as a change of owner clears set-ID bits.
    struct stat mine {};
    if (fstat(fd_, &mine) == 0 && (mine.st_uid != st.st_uid || mine.st_gid != st.st_gid) &&
        fchown(fd_, st.st_uid, st.st_gid) != 0) {
      (void)!fchown(fd_, static_cast<uid_t>(-1), st.st_gid);  // the group alone, where we are in it
    }
    fchmod(fd_, st.st_mode & 07777);
  }
  return true;
}

bool OutputFile::Finish(std::string& error) {
  if (finished_) return true;
  if (fd_ < 0) {
    error = "not open";
    return false;
  }
  const int fd = fd_;
  const bool owned = owns_fd_;
  fd_ = -1;
  owns_fd_ = false;
  if (!temp_path_.empty() && fsync(fd) != 0) {
    error = SystemError("cannot write");
    close(fd);
    Discard();
    return false;
  }
  if (owned && close(fd) != 0) {
    error = SystemError("cannot write");
    Discard();
    return false;
  }
  finished_ = true;
  return true;
}

bool OutputFile::Commit(std::string& error) {
  if (!Finish(error)) return false;
  finished_ = false;
  if (temp_path_.empty()) return true;  // standard output, a device or a pipe: written in place
  if (rename(temp_path_.c_str(), target_.c_str()) != 0) {
    error = SystemError("cannot write");
    Discard();
    return false;
  }
  temp_path_.clear();
  ReleaseTempPath(slot_);
  slot_ = nullptr;
  // The rename itself is only durable once the folder is.
  SyncDirectory(DirectoryOf(target_));
  return true;
}

}  // namespace lorvan::tools
