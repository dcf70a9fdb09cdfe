/*
 * Takes messages from both directions of the link into one bounded logger and turns its contents
 * into a file on request. start() sends both streams to record(), which stamps a message with the
 * wall clock and blanks key bytes before the logger gets it. exportToFile() picks a folder, takes
 * a snapshot, hands it to a one-thread pool and resumes once the completer delivers the byte
 * count. The worker gets the snapshot and the path but no pointer to the service, so the logger is
 * not reached from that thread here.
 */
#include "lumvane/flight_log/ulg_log_service.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "common/async/completer.h"
#include "common/logger/logger.h"
#include "common/time/iso_time.h"
#include "korvesta/proto/manet/flight_log_fields.h"
#include "korvesta/proto/manet/manet_protocol.h"
#include "ulg/byte_sink.h"

namespace lumvane {

namespace {

// The messages that carry a key, and where the key lies in their payload.
struct KeyBytes {
  int msgId;
  // A half-open byte range: {8, 24} covers bytes 8 to 23.
  std::size_t from;
  std::size_t to;
};
constexpr std::array<KeyBytes, 2> kKeyBytes = {{
    {66, 0, 16},   // MediaKey: key
    {254, 8, 24},  // CameraSetStream: key
}};

// Exports are written in pieces of this size, so a file never sits in memory whole.
constexpr std::size_t kWriteChunk = 256 * 1024;

// Qt answers an unknown location with an empty string, which becomes nothing here to fit
// FolderLookup.
std::optional<QString> platformFolder(QStandardPaths::StandardLocation location) {
  QString folder = QStandardPaths::writableLocation(location);
  if (folder.isEmpty()) {
    return std::nullopt;
  }
  return folder;
}

// A lookup's folder when it names one that exists.
std::optional<QString> existingFolder(const UlgLogServiceOptions::FolderLookup& lookup) {
  // The lookup must be callable; withPlatformDefaults sees to that. It runs anew for an export, so
  // a folder created since the last one is found.
  std::optional<QString> folder = lookup();
  if (!folder || folder->isEmpty() || !QFileInfo(*folder).isDir()) {
    return std::nullopt;
  }
  return folder;
}

// Fills in the empty functions alone, so a caller can replace one and keep the platform's answer
// for the others.
UlgLogServiceOptions withPlatformDefaults(UlgLogServiceOptions options) {
  if (!options.downloadsFolder) {
    options.downloadsFolder = [] { return platformFolder(QStandardPaths::DownloadLocation); };
  }
  if (!options.documentsFolder) {
    options.documentsFolder = [] { return platformFolder(QStandardPaths::DocumentsLocation); };
  }
  if (!options.wallClock) {
    options.wallClock = [] { return common::wallNow().time_since_epoch().count(); };
  }
  return options;
}

// Streams a file into a QSaveFile in large pieces.
class SaveFileSink : public ulg::ByteSink {
 public:
  // The buffer holds at most kWriteChunk bytes, so this one reservation lasts for the sink's life.
  explicit SaveFileSink(QSaveFile& file) : file_(file) { pending_.reserve(kWriteChunk); }

  common::QxErrorPtr write(std::span<const std::uint8_t> bytes) override {
    // Counts bytes as they are accepted, before they reach the file; the sum is the file's size
    // only after a last successful flush().
    written_ += bytes.size();
    // Waiting bytes go out before new ones that would not fit, which keeps the order. With 200 KiB
    // waiting and 100 KiB arriving, the 200 are written and the 100 wait.
    if (pending_.size() + bytes.size() > kWriteChunk) {
      if (auto error = flush()) {
        return error;
      }
    }
    // A piece this large skips the buffer. Nothing is waiting at this point: any earlier bytes
    // would have pushed the sum over the limit and been flushed above.
    if (bytes.size() >= kWriteChunk) {
      return writeThrough(bytes);
    }
    pending_.insert(pending_.end(), bytes.begin(), bytes.end());
    return nullptr;
  }

  // The owner must call this after the last write, as no destructor does it. The buffer is emptied
  // on failure too, so a failed sink cannot be retried.
  [[nodiscard]] common::QxErrorPtr flush() {
    auto error = writeThrough(pending_);
    pending_.clear();
    return error;
  }

  [[nodiscard]] std::size_t written() const noexcept { return written_; }

 private:
  common::QxErrorPtr writeThrough(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) {
      return nullptr;
    }
    const auto size = static_cast<qint64>(bytes.size());
    // A short write counts as a failure, just like the -1 that Qt returns for an error.
    if (file_.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
      return common::InternalError::create("Failed to write " + file_.fileName().toStdString() +
                                           ": " + file_.errorString().toStdString());
    }
    return nullptr;
  }

  // Held by reference: the file must outlive the sink.
  QSaveFile& file_;
  std::vector<std::uint8_t> pending_;
  std::size_t written_ = 0;
};

// Milliseconds of a time in microseconds, rounded towards the past also before 1970.
std::int64_t floorMilliseconds(std::int64_t microseconds) {
  // Integer division cuts towards zero, so a negative remainder needs one more step down: -1500
  // gives -1 with remainder -500, hence -2, while -2000 has no remainder and stays -2.
  const std::int64_t quotient = microseconds / 1000;
  return microseconds % 1000 < 0 ? quotient - 1 : quotient;
}

// Builds one row for each message id the protocol can construct; an id without a field list gets
// an empty one instead of being dropped.
ulg::TopicRegistry buildRegistry() {
  std::vector<ulg::TopicFormatRow> rows;
  for (const auto& [id, decoder] : korvesta::ManetProtocol::messageIdToConstructor()) {
    rows.push_back(ulg::TopicFormatRow{id, korvesta::ManetProtocol::messageName(id),
                                       korvesta::flightLogFields(id).value_or("")});
  }
  return ulg::TopicRegistry::fromFormatTable(rows);
}

// Megabytes in bytes, held within the 64-bit range.
std::int64_t capacityOf(std::int64_t megabytes) {
  // The clamp must come before the multiplication, because signed overflow is undefined. The limit
  // is 8796093022207 megabytes; a plain 2 becomes 2097152 bytes, and a negative count stays
  // negative.
  constexpr std::int64_t kLimit =
      std::numeric_limits<std::int64_t>::max() / UlgLogService::kBytesPerMegabyte;
  return std::clamp(megabytes, -kLimit, kLimit) * UlgLogService::kBytesPerMegabyte;
}

}  // namespace

// The order of the members matters: logger_ takes the registry and the wall clock from registry_
// and options_, which are declared before it and so are ready, defaults included.
UlgLogService::UlgLogService(std::int64_t bufferSizeMb, UlgLogServiceOptions options)
    : registry_(std::make_shared<const ulg::TopicRegistry>(buildRegistry())),
      options_(withPlatformDefaults(std::move(options))),
      logger_(registry_, ulg::makeLogEntryBuffer(capacityOf(bufferSizeMb)), options_.wallClock) {
  // A single thread makes queued exports run one after another.
  exportThread_.setMaxThreadCount(1);
}

UlgLogService::~UlgLogService() = default;

void UlgLogService::start(common::Stream<common::MessageInfo> incoming,
                          common::Stream<common::MessageInfo> outgoing) {
  // Both old subscriptions end before new ones begin, so a restart does not record a message
  // twice.
  incoming_.cancel();
  outgoing_.cancel();
  // Shared by both streams, so the entry does not tell which direction a message took.
  const auto onMessage = [this](const common::MessageInfo& message) {
    record(message.id(), message.payload());
  };
  // The error may be null, in which case the stack trace is an empty string.
  incoming_ = incoming.listen(onMessage, [](const common::QxErrorPtr& error) {
    common::logError(common::lcFlight(), "UlgLogService incoming stream error", error,
                     error ? error->stackTraceString() : std::string());
  });
  outgoing_ = outgoing.listen(onMessage, [](const common::QxErrorPtr& error) {
    common::logError(common::lcFlight(), "UlgLogService outgoing stream error", error,
                     error ? error->stackTraceString() : std::string());
  });
  common::logInfo(common::lcFlight(),
                  "UlgLogService started (buffer: " +
                      std::to_string(logger_.capacityBytes() / kBytesPerMegabyte) + " MiB)");
}

// Leaves the buffer alone, so what was recorded can still be exported.
void UlgLogService::stop() {
  incoming_.cancel();
  outgoing_.cancel();
  common::logInfo(common::lcFlight(), "UlgLogService stopped");
}

// The subscriptions stay, so recording goes on into the emptied buffer.
void UlgLogService::clear() { logger_.clear(); }

// Key bytes never reach the log: the entry gets a copy with them zeroed, and the stream's other
// listeners keep the original.
void UlgLogService::record(int msgId, std::span<const std::uint8_t> payload) {
  const std::int64_t now = options_.wallClock();
  const auto secret = std::find_if(kKeyBytes.begin(), kKeyBytes.end(),
                                   [msgId](const KeyBytes& key) { return key.msgId == msgId; });
  // A payload that ends at or before the key's first byte holds nothing to blank and is recorded
  // as it came.
  if (secret == kKeyBytes.end() || payload.size() <= secret->from) {
    logger_.record(msgId, payload, now);
    return;
  }
  std::vector<std::uint8_t> redacted(payload.begin(), payload.end());
  // The end is held to the payload's length, so a cut-off message is blanked as far as it goes:
  // with id 254 and 12 bytes, bytes 8 to 11 become zero. The length itself does not change.
  std::fill(redacted.begin() + static_cast<std::ptrdiff_t>(secret->from),
            redacted.begin() + static_cast<std::ptrdiff_t>(std::min(secret->to, redacted.size())),
            std::uint8_t{0});
  logger_.record(msgId, redacted, now);
}

common::Result<QString> UlgLogService::resolveExportDirectory() const {
  if (auto downloads = existingFolder(options_.downloadsFolder)) {
    return std::move(*downloads);
  }
  if (auto documents = existingFolder(options_.documentsFolder)) {
    return std::move(*documents);
  }
  return common::InternalError::create("No downloads or documents folder to export the log to");
}

// Static, so that the export thread works on its arguments and not on the service's members.
common::Result<std::size_t> UlgLogService::writeFile(const ulg::UlgSnapshot& snapshot,
                                                     const QString& path) {
  QSaveFile file(path);
  // The log holds the link's decrypted traffic: owner-only, like everything else written here.
  if (!file.open(QIODevice::WriteOnly) ||
      !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
    return common::InternalError::create("Failed to open " + path.toStdString() + ": " +
                                         file.errorString().toStdString());
  }
  SaveFileSink sink(file);
  common::QxErrorPtr error = snapshot.writeUlg(sink);
  // The tail still waiting in the sink has to reach the file before commit().
  if (!error) {
    error = sink.flush();
  }
  if (error) {
    // QSaveFile writes to a temporary file, so cancelling leaves an earlier file at this path as
    // it was.
    file.cancelWriting();
    return error;
  }
  if (!file.commit()) {
    return common::InternalError::create("Failed to save " + path.toStdString() + ": " +
                                         file.errorString().toStdString());
  }
  return sink.written();
}

common::Task<common::Result<QString>> UlgLogService::exportToFile() {
  auto [folder, folderError] = resolveExportDirectory();
  if (folderError) {
    co_return folderError;
  }
  // A clock of 1700000000123456 microseconds gives "rc_log_1700000000123.ulg".
  const QString path = QDir::fromNativeSeparators(*folder) + QStringLiteral("/rc_log_") +
                       QString::number(floorMilliseconds(options_.wallClock())) +
                       QStringLiteral(".ulg");
  // Shared with the export thread; the snapshot holds the ring's blocks, not a copy of them.
  const auto snapshot = std::make_shared<const ulg::UlgSnapshot>(logger_.snapshot());
  const common::Completer<common::Result<std::size_t>> written;
  // All captures are by value, so the job does not depend on this coroutine's frame.
  exportThread_.start(
      [snapshot, path, remote = written.remote()] { remote.complete(writeFile(*snapshot, path)); });
  // The code after this point uses locals alone and no members; keep it so, since the wait may be
  // long.
  auto [size, writeError] = co_await written;
  if (writeError) {
    co_return writeError;
  }
  common::logInfo(common::lcFlight(), "UlgLogService: exported " +
                                          std::to_string(snapshot->entryCount()) + " entries → " +
                                          path.toStdString() + " (" + std::to_string(*size) +
                                          " bytes)");
  co_return path;
}

// Builds the whole log in memory, unlike exportToFile().
std::vector<std::uint8_t> UlgLogService::buildUlg() const { return logger_.buildUlg(); }

std::size_t UlgLogService::entryCount() const noexcept { return logger_.entryCount(); }

std::int64_t UlgLogService::usedBytes() const noexcept { return logger_.usedBytes(); }

std::int64_t UlgLogService::maxBufferBytes() const noexcept { return logger_.capacityBytes(); }

void UlgLogService::updateMaxBufferSize(std::int64_t megabytes) {
  const std::int64_t capacity = capacityOf(megabytes);
  // Compared after clamping, so asking again for the current size leaves the buffer in place.
  if (capacity == logger_.capacityBytes()) {
    return;
  }
  logger_.replaceBuffer(ulg::makeLogEntryBuffer(capacity));
}

}  // namespace lumvane
