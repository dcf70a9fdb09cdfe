/*
 * Finds or makes the wrapping key in two stages, then seals and unseals short secrets under it.
 * openExisting() and open() both go through reach(), where one caller does the work of a stage and
 * later callers await its outcome; the making stage runs the finding stage first. The Secret
 * Service is asked before the key file, which stands in when no key comes from there. protect()
 * and unprotect() are synchronous and work from the keys and flags those stages leave behind.
 * After an await, a coroutine checks its owner watch before touching members, since the protector
 * may be gone by then.
 */
#include "lumvane/protection/local_data_protector.h"

#ifndef _WIN32

#include <QByteArray>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <openssl/rand.h>

#include <cstring>
#include <memory>
#include <utility>

#include "common/lifetime/scope_exit.h"
#include "common/logger/logger.h"
#include "lumvane/protection/key_file.h"
#include "lumvane/protection/keychain_job.h"
#include "lumvane/protection/sealing.h"

namespace lumvane {

namespace {

using common::InternalError;
using common::QxErrorPtr;
using common::Result;

void logKeychainFallback(const std::string& why) {
  common::logInfo(common::lcStorage(), "The Secret Service keeps no wrapping key (" + why +
                                           "); the wrapping key is kept in a file");
}

}  // namespace

LocalDataProtector::LocalDataProtector(Options options) : options_(std::move(options)) {}

LocalDataProtector::~LocalDataProtector() = default;

LocalDataProtector::Options LocalDataProtector::defaultOptions() {
  const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
  Options options;
  // An empty location must stay empty: joined through QDir it would become a relative path, while
  // loadFileKey() turns an empty folder into an error.
  options.keyFolder = config.isEmpty() ? QString() : QDir(config).filePath("key-protection");
  // The entry is looked up by this name, so a changed application name no longer finds the key
  // kept under the old one.
  options.keychainService = QCoreApplication::applicationName() + QStringLiteral(" drone keys");
  return options;
}

common::Task<QxErrorPtr> LocalDataProtector::openExisting() { return reach(Stage::found); }

common::Task<QxErrorPtr> LocalDataProtector::open() { return reach(Stage::ready); }

common::Task<QxErrorPtr> LocalDataProtector::reach(Stage stage) {
  if (state(stage).reached) {
    co_return nullptr;
  }
  if (state(stage).reaching) {
    const auto pending = *state(stage).reaching;
    auto error = co_await pending;
    co_return error;
  }
  const common::Completer<QxErrorPtr> done;
  // Stored before the await below, so that a call arriving while the step is suspended joins it
  // rather than starting a second one.
  state(stage).reaching = done;
  // Also when this task is cancelled, so that waiting callers are not left hanging.
  QxErrorPtr outcome = InternalError::create("Opening key protection was cancelled");
  const common::OwnerToken::Watch owner = lifetime_.watch();
  // Declared after `outcome`, so it runs while that is still alive. `reaching` is cleared before
  // the waiters are told; after a failure `reached` is still false, so a later call tries the
  // stage again.
  const common::ScopeExit finish([this, stage, done, owner, &outcome] {
    if (owner.alive()) {
      state(stage).reaching.reset();
    }
    done.complete(outcome);
  });

  auto step = stage == Stage::found ? findKeys() : makeKey();
  auto error = co_await step;
  // The steps return null when the protector went away; here that becomes the cancelled outcome,
  // and no member is touched.
  if (!owner.alive()) {
    co_return QxErrorPtr(outcome);  // a copy: a returned local is moved from
  }
  if (error) {
    outcome = error;
    co_return error;
  }
  state(stage).reached = true;
  // The waiters get `outcome`, not the returned value, so without this line they would be told of
  // a cancellation.
  outcome = nullptr;
  co_return nullptr;
}

// A silent or failing Secret Service is no error here, but a malformed entry is, and it ends the
// search before the file is tried. With the Secret Service's key in hand the file is left unread
// until unprotect() needs it.
common::Task<QxErrorPtr> LocalDataProtector::findKeys() {
  if (!options_.keychainService.isEmpty()) {
    const common::OwnerToken::Watch owner = lifetime_.watch();
    auto error = co_await readKeychain();
    if (!owner.alive() || error) {
      co_return error;
    }
  }
  if (keychainKey_) {
    co_return nullptr;
  }
  co_return loadFileKey(false);
}

common::Task<QxErrorPtr> LocalDataProtector::makeKey() {
  const common::OwnerToken::Watch owner = lifetime_.watch();
  auto found = co_await reach(Stage::found);
  if (!owner.alive() || found) {
    co_return found;
  }
  // Writes only after the Secret Service said it has no entry. After a timeout or another error an
  // entry may still exist, and a new key could replace it, so the file is used then. A file key
  // already loaded does not prevent the write: new texts move to the Secret Service and old ones
  // stay readable through the file.
  if (!keychainKey_ && keychainEmpty_) {
    auto error = co_await writeKeychain();
    if (!owner.alive() || error) {
      co_return error;
    }
  }
  if (keychainKey_) {
    co_return nullptr;
  }
  co_return loadFileKey(true);
}

common::Task<QxErrorPtr> LocalDataProtector::readKeychain() {
  const common::OwnerToken::Watch owner = lifetime_.watch();
  auto read = std::make_unique<QKeychain::ReadPasswordJob>(options_.keychainService);
  read->setKey(QString::fromLatin1(kKeychainEntry));
  auto reply = co_await runKeychainJob(std::move(read), options_.keychainTimeout);
  if (!owner.alive()) {
    co_return nullptr;
  }
  if (!reply) {
    logKeychainFallback("no answer in time");
    co_return nullptr;
  }
  if (reply->error == QKeychain::NoError) {
    // Checked before the copy, which takes exactly kSize bytes. Returning an error keeps makeKey()
    // from putting a new key over the damaged entry.
    if (reply->data->size() != WrappingKey::kSize) {
      co_return InternalError::create("The wrapping key in the Secret Service is malformed");
    }
    auto key = std::make_unique<WrappingKey>();
    std::memcpy(key->data(), reply->data->data(), WrappingKey::kSize);
    keychainKey_ = std::move(key);
    co_return nullptr;
  }
  if (reply->error == QKeychain::EntryNotFound) {
    // This flag lets makeKey() write an entry and lets unprotect() report the key as lost rather
    // than out of reach.
    keychainEmpty_ = true;
    co_return nullptr;
  }
  logKeychainFallback(reply->errorText.toStdString());
  co_return nullptr;
}

common::Task<QxErrorPtr> LocalDataProtector::writeKeychain() {
  const common::OwnerToken::Watch owner = lifetime_.watch();
  auto key = std::make_unique<WrappingKey>();
  if (RAND_bytes(key->data(), static_cast<int>(WrappingKey::kSize)) != 1) {
    co_return InternalError::create("No random wrapping key");
  }
  auto write = std::make_unique<QKeychain::WritePasswordJob>(options_.keychainService);
  write->setKey(QString::fromLatin1(kKeychainEntry));
  QByteArray secret(reinterpret_cast<const char*>(key->data()),
                    static_cast<qsizetype>(WrappingKey::kSize));
  auto written =
      co_await runKeychainJob(std::move(write), options_.keychainTimeout, std::move(secret));
  if (!owner.alive()) {
    co_return nullptr;
  }
  if (!written || written->error != QKeychain::NoError) {
    logKeychainFallback(written ? written->errorText.toStdString() : "no answer in time");
    co_return nullptr;
  }
  // Taken into use only once the write has succeeded, so no text is sealed under a key that was
  // not stored.
  keychainKey_ = std::move(key);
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
  // A folder that is there is closed to others also when its key is only read.
  if (create || QFileInfo::exists(options_.keyFolder)) {
    if (auto error = prepareKeyFolder(folder)) {
      return error;
    }
  }
  // With `create` and no file, the first pass makes the file and the second reads it back, so the
  // key in use is the one on disk.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto key = std::make_unique<WrappingKey>();
    auto [found, error] = readKeyFile(path, *key);
    if (error) {
      return error;
    }
    if (*found) {
      fileKey_ = std::move(key);
      return nullptr;
    }
    // Success with fileKey_ unset; unprotect() tests the pointer to learn that the file is
    // missing.
    if (!create) {
      return nullptr;
    }
    if (auto createError = createKeyFile(folder, path)) {
      return createError;
    }
  }
  return InternalError::create("The wrapping-key file " + path + " cannot be read back");
}

Result<std::string> LocalDataProtector::protect(std::string_view plain) {
  if (!state(Stage::ready).reached) {
    return InternalError::create("Key protection is not open");
  }
  if (keychainKey_) {
    return seal(*keychainKey_, kKeychainPrefix, plain);
  }
  // The ready stage ends well only with one of the two keys set, so fileKey_ is set here.
  return seal(*fileKey_, kFilePrefix, plain);
}

Result<std::string> LocalDataProtector::unprotect(std::string_view stored) {
  if (!state(Stage::found).reached) {
    return InternalError::create("Key protection is not open");
  }
  if (stored.starts_with(kKeychainPrefix)) {
    if (keychainKey_) {
      return unseal(*keychainKey_, kKeychainPrefix, stored);
    }
    if (keychainEmpty_) {
      return MissingWrappingKeyError::create("the Secret Service entry \"" +
                                             std::string(kKeychainEntry) + "\" of \"" +
                                             options_.keychainService.toStdString() + "\"");
    }
    // The Secret Service timed out or failed, so the key may still exist and is not reported as
    // lost.
    return InternalError::create(
        "A protected key needs the Secret Service, which keeps no wrapping key now");
  }
  if (stored.starts_with(kFilePrefix)) {
    // Loads the key on demand when findKeys() stopped at the Secret Service, and looks again on
    // later calls while the file is missing.
    if (auto error = loadFileKey(false)) {
      return error;
    }
    if (!fileKey_) {
      return MissingWrappingKeyError::create(
          "the file " + QDir::cleanPath(options_.keyFolder).toStdString() + "/" + kKeyFileName);
    }
    return unseal(*fileKey_, kFilePrefix, stored);
  }
  return InternalError::create("A protected key has an unknown form");
}

}  // namespace lumvane

#endif
