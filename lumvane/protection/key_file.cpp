/*
 * Keeps a wrapping key in a file that its owner alone can access. prepareKeyFolder() readies the
 * folder, readKeyFile() checks and loads the key, and createKeyFile() writes a new one without
 * handing it back, so the caller reads the file afterwards to learn the key in force.
 */
#include "lumvane/protection/key_file.h"

#ifndef _WIN32

#include <fcntl.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "lumvane/support/app_support_folder.h"

namespace lumvane {

namespace {

using common::InternalError;
using common::QxErrorPtr;
using common::Result;

// Any of these bits gives access to the group or to others: 0755 leaves 0055, 0700 leaves 0.
constexpr mode_t kOwnerOnlyBits = S_IRWXG | S_IRWXO;

std::string systemText(int error) { return std::strerror(error); }

// Closes a descriptor when it goes out of scope.
class Descriptor {
 public:
  explicit Descriptor(int fd) noexcept : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  [[nodiscard]] int get() const noexcept { return fd_; }
  // Closes now, reporting the result, so that a failed close of a written file is seen.
  int close() noexcept {
    const int result = ::close(fd_);
    // Keeps the destructor from closing the same number again, which may by then belong to another
    // open file.
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// A write may take fewer bytes than asked or be interrupted by a signal, so it is repeated until
// nothing is left.
bool writeAll(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

QxErrorPtr prepareKeyFolder(const std::string& folder) {
  if (auto error = makeOwnerOnlyFolders(folder)) {
    return error;
  }
  struct stat status {};
  // lstat does not follow a symbolic link, so a link in the folder's place fails the S_ISDIR
  // check.
  if (::lstat(folder.c_str(), &status) != 0) {
    return InternalError::create("The key folder " + folder +
                                 " cannot be read: " + systemText(errno));
  }
  if (!S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
    return InternalError::create("The key folder " + folder +
                                 " is not a folder of the current user");
  }
  if ((status.st_mode & kOwnerOnlyBits) != 0 && ::chmod(folder.c_str(), S_IRWXU) != 0) {
    return InternalError::create("The key folder " + folder +
                                 " cannot be made owner-only: " + systemText(errno));
  }
  return nullptr;
}

// When this fails, key may hold part of the file and must not be used.
Result<bool> readKeyFile(const std::string& path, WrappingKey& key) {
  // With O_NOFOLLOW a symbolic link at the path is an error, not a missing file.
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return false;
    }
    return InternalError::create("The wrapping-key file " + path +
                                 " cannot be read: " + systemText(errno));
  }
  struct stat status {};
  // Checks the opened descriptor, so the file examined is the one read below even if the path
  // changes meanwhile.
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & kOwnerOnlyBits) != 0) {
    return InternalError::create("The wrapping-key file " + path +
                                 " is not an owner-only file of the current user");
  }
  std::size_t got = 0;
  while (got < WrappingKey::kSize) {
    const ssize_t n = ::read(file.get(), key.data() + got, WrappingKey::kSize - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  unsigned char extra = 0;
  // The size must match exactly: a short file leaves got too small, and a longer one yields an
  // extra byte.
  if (got != WrappingKey::kSize || ::read(file.get(), &extra, 1) != 0) {
    return InternalError::create("The wrapping-key file " + path + " is malformed");
  }
  return true;
}

QxErrorPtr createKeyFile(const std::string& folder, const std::string& path) {
  WrappingKey key;
  if (RAND_bytes(key.data(), static_cast<int>(WrappingKey::kSize)) != 1) {
    return InternalError::create("No random wrapping key");
  }
  // In the same folder because a hard link cannot cross file systems; mkostemp replaces the X's in
  // this string with the real name.
  std::string temporary = folder + "/.wrapping-key-XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return InternalError::create("The wrapping-key file cannot be created in " + folder + ": " +
                                 systemText(errno));
  }
  // The bytes are synced before the file gets its final name, or a crash could leave an incomplete
  // key there.
  const bool written = ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0 &&
                       writeAll(file.get(), key.data(), WrappingKey::kSize) &&
                       ::fsync(file.get()) == 0 && file.close() == 0;
  // EEXIST counts as success: a key is in place, and ours is dropped with the temporary file.
  const bool placed = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  // Saved now because unlink may overwrite errno.
  const int placeError = errno;
  ::unlink(temporary.c_str());
  if (!placed) {
    return InternalError::create("The wrapping-key file " + path +
                                 " cannot be written: " + systemText(placeError));
  }
  // Syncing the folder makes the new name itself durable; this is best effort, and a failure is
  // not reported.
  const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) {
    ::fsync(directory.get());
  }
  return nullptr;
}

}  // namespace lumvane

#endif
