#ifndef WAYGLASS_LINUX_FILE_DESCRIPTOR_H_
#define WAYGLASS_LINUX_FILE_DESCRIPTOR_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace proxy {

// The one owner of an open file descriptor: closed when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd = -1) : fd_(fd) {}
  OwnedFd(OwnedFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  OwnedFd& operator=(OwnedFd&& other) noexcept;
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  ~OwnedFd();

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Writes all of text (retrying short writes and EINTR); false on an error.
bool WriteAll(int fd, std::string_view text);

// Reads to the end, at most limit bytes; empty on an error or past the limit.
std::optional<std::string> ReadAll(int fd, size_t limit);

}  // namespace proxy

#endif
