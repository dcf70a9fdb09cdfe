#include "lumvane/protection/local_data_protector.h"

#ifndef _WIN32

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <qt6keychain/keychain.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "common/async/completer.h"
#include "common/async/scheduler.h"
#include "common/logger/logger.h"
#include "lumvane/app/support/app_support_folder.h"

namespace lumvane {

namespace {

using common::InternalError;
using common::QxErrorPtr;
using common::Result;

constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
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
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Wipes a buffer that held secret bytes.
template <typename Buffer>
class Wipe {
 public:
  explicit Wipe(Buffer& buffer) noexcept : buffer_(buffer) {}
  Wipe(const Wipe&) = delete;
  Wipe& operator=(const Wipe&) = delete;
  ~Wipe() { OPENSSL_cleanse(buffer_.data(), static_cast<std::size_t>(buffer_.size())); }

 private:
  Buffer& buffer_;
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

CipherContext newCipherContext() { return {EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free}; }

const unsigned char* bytesOf(std::string_view text) noexcept {
  return reinterpret_cast<const unsigned char*>(text.data());
}

Result<std::string> seal(const WrappingKey& key, std::string_view prefix, std::string_view plain) {
  if (plain.size() > static_cast<std::size_t>(INT_MAX) - kNonceSize - kTagSize) {
    return InternalError::create("The text to protect is too long");
  }
  std::vector<unsigned char> sealed(kNonceSize + plain.size() + kTagSize);
  const Wipe wipeSealed(sealed);
  if (RAND_bytes(sealed.data(), static_cast<int>(kNonceSize)) != 1) {
    return InternalError::create("No random nonce for key protection");
  }
  const auto context = newCipherContext();
  int length = 0;
  const bool sealedOk =
      context &&
      EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed.data()) ==
          1 &&
      EVP_EncryptUpdate(context.get(), nullptr, &length, bytesOf(prefix),
                        static_cast<int>(prefix.size())) == 1 &&
      EVP_EncryptUpdate(context.get(), sealed.data() + kNonceSize, &length, bytesOf(plain),
                        static_cast<int>(plain.size())) == 1 &&
      EVP_EncryptFinal_ex(context.get(), sealed.data() + kNonceSize + plain.size(), &length) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize),
                          sealed.data() + kNonceSize + plain.size()) == 1;
  if (!sealedOk) {
    return InternalError::create("Key protection failed");
  }
  const QByteArray encoded = QByteArray::fromRawData(reinterpret_cast<const char*>(sealed.data()),
                                                     static_cast<qsizetype>(sealed.size()))
                                 .toBase64();
  std::string text(prefix);
  text.append(encoded.constData(), static_cast<std::size_t>(encoded.size()));
  return text;
}

Result<std::string> unseal(const WrappingKey& key, std::string_view prefix, std::string_view text) {
  const std::string_view body = text.substr(prefix.size());
  const auto decoded = QByteArray::fromBase64Encoding(
      QByteArray::fromRawData(body.data(), static_cast<qsizetype>(body.size())),
      QByteArray::AbortOnBase64DecodingErrors);
  if (!decoded || static_cast<std::size_t>(decoded.decoded.size()) < kNonceSize + kTagSize) {
    return InternalError::create("A protected key is malformed");
  }
  const auto* sealed = reinterpret_cast<const unsigned char*>(decoded.decoded.constData());
  const std::size_t plainSize =
      static_cast<std::size_t>(decoded.decoded.size()) - kNonceSize - kTagSize;
  std::vector<unsigned char> plain(plainSize);
  const Wipe wipePlain(plain);
  std::array<unsigned char, kTagSize> tag{};
  std::memcpy(tag.data(), sealed + kNonceSize + plainSize, kTagSize);
  const auto context = newCipherContext();
  int length = 0;
  const bool opened =
      context &&
      EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, key.data(), sealed) == 1 &&
      EVP_DecryptUpdate(context.get(), nullptr, &length, bytesOf(prefix),
                        static_cast<int>(prefix.size())) == 1 &&
      EVP_DecryptUpdate(context.get(), plain.data(), &length, sealed + kNonceSize,
                        static_cast<int>(plainSize)) == 1 &&
      EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize),
                          tag.data()) == 1 &&
      EVP_DecryptFinal_ex(context.get(), plain.data() + plainSize, &length) == 1;
  if (!opened) {
    return InternalError::create(
        "A protected key failed its integrity check (altered, or protected by another user)");
  }
  return std::string(reinterpret_cast<const char*>(plain.data()), plain.size());
}

// The existing owner-only folder of the key file; a folder open to others is closed first.
QxErrorPtr prepareFolder(const std::string& folder) {
  if (auto error = makeOwnerOnlyFolders(folder)) {
    return error;
  }
  struct stat status {};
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

// The key in the file at `path`, or nothing when there is no such file.
Result<std::optional<WrappingKey::Bytes>> readKeyFile(const std::string& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (file.get() < 0) {
    if (errno == ENOENT) {
      return std::optional<WrappingKey::Bytes>();
    }
    return InternalError::create("The wrapping-key file " + path +
                                 " cannot be read: " + systemText(errno));
  }
  struct stat status {};
  if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode) ||
      status.st_uid != ::geteuid() || (status.st_mode & kOwnerOnlyBits) != 0) {
    return InternalError::create("The wrapping-key file " + path +
                                 " is not an owner-only file of the current user");
  }
  WrappingKey::Bytes bytes{};
  Wipe wipeBytes(bytes);
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::read(file.get(), bytes.data() + got, bytes.size() - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    got += static_cast<std::size_t>(n);
  }
  unsigned char extra = 0;
  if (got != bytes.size() || ::read(file.get(), &extra, 1) != 0) {
    return InternalError::create("The wrapping-key file " + path + " is malformed");
  }
  return std::optional<WrappingKey::Bytes>(bytes);
}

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

// Makes a new random key file at `path`. It is written under a temporary name and linked into
// place, which fails when the file exists: no reader ever sees a partial key, and a key made by
// another process at the same time wins over ours.
QxErrorPtr createKeyFile(const std::string& folder, const std::string& path) {
  WrappingKey::Bytes bytes{};
  const Wipe wipeBytes(bytes);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    return InternalError::create("No random wrapping key");
  }
  std::string temporary = folder + "/.wrapping-key-XXXXXX";
  Descriptor file(::mkostemp(temporary.data(), O_CLOEXEC));
  if (file.get() < 0) {
    return InternalError::create("The wrapping-key file cannot be created in " + folder + ": " +
                                 systemText(errno));
  }
  const bool written = ::fchmod(file.get(), S_IRUSR | S_IWUSR) == 0 &&
                       writeAll(file.get(), bytes.data(), bytes.size()) &&
                       ::fsync(file.get()) == 0 && file.close() == 0;
  const bool placed = written && (::link(temporary.c_str(), path.c_str()) == 0 || errno == EEXIST);
  const int placeError = errno;
  ::unlink(temporary.c_str());
  if (!placed) {
    return InternalError::create("The wrapping-key file " + path +
                                 " cannot be written: " + systemText(placeError));
  }
  const Descriptor directory(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (directory.get() >= 0) {
    ::fsync(directory.get());
  }
  return nullptr;
}

struct KeychainReply {
  QKeychain::Error error = QKeychain::OtherError;
  QString errorText;
  QByteArray data;
};

common::Task<KeychainReply> awaitReply(common::Completer<KeychainReply> completer) {
  auto reply = co_await completer;
  co_return reply;
}

// Runs a keychain job, bounded by `timeout`. The job deletes itself once it has finished, also
// when nobody waits any more: deleting a job in flight would leave the backend a dangling pointer.
common::Task<std::optional<KeychainReply>> runJob(std::unique_ptr<QKeychain::Job> job,
                                                  std::chrono::milliseconds timeout) {
  const common::Completer<KeychainReply> completer;
  QObject::connect(job.get(), &QKeychain::Job::finished, job.get(),
                   [completer](QKeychain::Job* finished) {
                     KeychainReply reply{finished->error(), finished->errorString(), {}};
                     if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(finished)) {
                       reply.data = read->binaryData();
                     }
                     completer.complete(std::move(reply));
                   });
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job.release()->start();
  auto reply = co_await common::withDeadline(awaitReply(completer), timeout);
  co_return reply;
}

void logKeychainFallback(const std::string& why) {
  common::logInfo("The Secret Service keeps no wrapping key (" + why +
                  "); the wrapping key is kept in a file");
}

}  // namespace

WrappingKey::~WrappingKey() { OPENSSL_cleanse(bytes_.data(), bytes_.size()); }

LocalDataProtector::LocalDataProtector(Options options) : options_(std::move(options)) {}

LocalDataProtector::~LocalDataProtector() = default;

LocalDataProtector::Options LocalDataProtector::defaultOptions() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  Options options;
  options.keyFolder = config.isEmpty() ? QString() : QDir(config).filePath("key-protection");
  options.keychainService = QCoreApplication::applicationName() + QStringLiteral(" drone keys");
  return options;
}

common::Task<QxErrorPtr> LocalDataProtector::open() {
  if (open_) {
    co_return nullptr;
  }
  if (opening_) {
    const auto pending = *opening_;
    auto error = co_await pending;
    co_return error;
  }
  const common::Completer<QxErrorPtr> done;
  opening_ = done;
  // Also when this task is cancelled, so that waiting callers are not left hanging.
  struct Finish {
    LocalDataProtector& self;
    common::Completer<QxErrorPtr> done;
    QxErrorPtr error = InternalError::create("Opening key protection was cancelled");
    ~Finish() {
      self.opening_.reset();
      done.complete(error);
    }
  } finish{*this, done};

  if (!options_.keychainService.isEmpty()) {
    if (auto error = co_await openKeychain()) {
      finish.error = error;
      co_return error;
    }
  }
  if (!keychainKey_) {
    if (auto error = loadFileKey(true)) {
      finish.error = error;
      co_return error;
    }
  }
  open_ = true;
  finish.error = nullptr;
  co_return nullptr;
}

common::Task<QxErrorPtr> LocalDataProtector::openKeychain() {
  auto read = std::make_unique<QKeychain::ReadPasswordJob>(options_.keychainService);
  read->setKey(QString::fromLatin1(kKeychainEntry));
  auto reply = co_await runJob(std::move(read), options_.keychainTimeout);
  if (!reply) {
    logKeychainFallback("no answer in time");
    co_return nullptr;
  }
  const Wipe wipeData(reply->data);
  if (reply->error == QKeychain::NoError) {
    if (static_cast<std::size_t>(reply->data.size()) != WrappingKey::kSize) {
      co_return InternalError::create("The wrapping key in the Secret Service is malformed");
    }
    WrappingKey::Bytes bytes{};
    std::memcpy(bytes.data(), reply->data.constData(), bytes.size());
    keychainKey_.emplace(bytes);
    OPENSSL_cleanse(bytes.data(), bytes.size());
    co_return nullptr;
  }
  if (reply->error != QKeychain::EntryNotFound) {
    logKeychainFallback(reply->errorText.toStdString());
    co_return nullptr;
  }

  WrappingKey::Bytes bytes{};
  const Wipe wipeBytes(bytes);
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    co_return InternalError::create("No random wrapping key");
  }
  auto write = std::make_unique<QKeychain::WritePasswordJob>(options_.keychainService);
  write->setKey(QString::fromLatin1(kKeychainEntry));
  QByteArray secret(reinterpret_cast<const char*>(bytes.data()),
                    static_cast<qsizetype>(bytes.size()));
  const Wipe wipeSecret(secret);
  write->setBinaryData(secret);
  auto written = co_await runJob(std::move(write), options_.keychainTimeout);
  if (!written || written->error != QKeychain::NoError) {
    logKeychainFallback(written ? written->errorText.toStdString() : "no answer in time");
    co_return nullptr;
  }
  keychainKey_.emplace(bytes);
  co_return nullptr;
}

QxErrorPtr LocalDataProtector::loadFileKey(bool create) {
  if (fileKey_) {
    return nullptr;
  }
  if (options_.keyFolder.isEmpty()) {
    return InternalError::create("No configuration folder for the wrapping-key file");
  }
  const std::string folder = QDir::cleanPath(options_.keyFolder).toStdString();
  const std::string path = folder + "/" + kKeyFileName;
  if (create) {
    if (auto error = prepareFolder(folder)) {
      return error;
    }
  }
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto [bytes, error] = readKeyFile(path);
    if (error) {
      return error;
    }
    if (*bytes) {
      fileKey_.emplace(**bytes);
      OPENSSL_cleanse((*bytes)->data(), (*bytes)->size());
      return nullptr;
    }
    if (!create) {
      return InternalError::create("The wrapping-key file " + path + " is missing");
    }
    if (auto createError = createKeyFile(folder, path)) {
      return createError;
    }
  }
  return InternalError::create("The wrapping-key file " + path + " cannot be read back");
}

Result<std::string> LocalDataProtector::protect(std::string_view plain) {
  if (!open_) {
    return InternalError::create("Key protection is not open");
  }
  if (keychainKey_) {
    return seal(*keychainKey_, kKeychainPrefix, plain);
  }
  return seal(*fileKey_, kFilePrefix, plain);
}

Result<std::string> LocalDataProtector::unprotect(std::string_view stored) {
  if (!open_) {
    return InternalError::create("Key protection is not open");
  }
  if (stored.starts_with(kKeychainPrefix)) {
    if (!keychainKey_) {
      return InternalError::create(
          "A protected key needs the Secret Service, which keeps no wrapping key now");
    }
    return unseal(*keychainKey_, kKeychainPrefix, stored);
  }
  if (stored.starts_with(kFilePrefix)) {
    if (auto error = loadFileKey(false)) {
      return error;
    }
    return unseal(*fileKey_, kFilePrefix, stored);
  }
  return InternalError::create("A protected key has an unknown form");
}

}  // namespace lumvane

#endif
