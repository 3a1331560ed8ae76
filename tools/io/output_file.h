#ifndef LORVAN_TOOLS_IO_OUTPUT_FILE_H
#define LORVAN_TOOLS_IO_OUTPUT_FILE_H

// Where a tool's output goes, all or nothing. A regular file never exists
// half-written under its name: the bytes go to a temporary file beside it
// (beside the file a symbolic link points to, so that the link stays),
// which Commit syncs and renames over the name, syncing the folder after.
// Without Commit the temporary file is removed and an earlier file of that
// name is left as it was; SIGINT, SIGTERM and SIGHUP remove it too, where
// the program leaves them at their default action. A new file gets the mode
// the umask gives; a replaced one keeps its mode, and its owner where the
// process may give it (as root). "-" is standard output; a device or pipe is
// written in place, and its write errors (a full device) are the caller's
// failures like any other.

#include <cstddef>
#include <cstdint>
#include <string>

namespace lorvan::tools {

class OutputFile {
 public:
  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Each returns false on failure and says why in `error` (the caller names the file).
  bool Open(const std::string& path, std::string& error);
  // Syncs and closes the file, all but the rename: for several outputs that
  // are all to be written or none (Finish each, then Commit each).
  bool Finish(std::string& error);
  // Finishes the file if that is still to do, and renames it over the name.
  bool Commit(std::string& error);
  // Removes the temporary file; an earlier file stays as it was.
  void Discard();

  int fd() const { return fd_; }
  // False for standard output, a device or a pipe: nothing to seek back in.
  bool seekable() const { return seekable_; }

 private:
  std::string target_;     // the final name of a regular file
  std::string temp_path_;  // beside it, until renamed
  int fd_ = -1;            // the temporary file, or the device or pipe written in place
  bool owns_fd_ = false;   // false for standard output
  bool seekable_ = false;
  void* slot_ = nullptr;   // where the signal handler finds temp_path_
  bool finished_ = false;  // synced and closed, not yet renamed
};

// All of `data` to `fd`, through short writes and interruptions; false with
// "cannot write: REASON" in `error`.
bool WriteAll(int fd, const uint8_t* data, size_t size, std::string& error);

// The directory a path names its file in: "." for a bare name.
std::string DirectoryOf(const std::string& path);

// The file `path` ends at through any symbolic links (which need not exist
// yet: a dangling link's target); `path` itself when it is no link. False
// with the reason in `error` for a loop or an unreadable link.
bool FollowLinks(const std::string& path, std::string& target, std::string& error);

}  // namespace lorvan::tools

#endif  // LORVAN_TOOLS_IO_OUTPUT_FILE_H
