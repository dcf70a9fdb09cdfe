#pragma once

#include <QString>
#include <QThreadPool>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/message/message_info.h"
#include "ulg/topic_registry.h"
#include "ulg/ulg_logger.h"

namespace lumvane {

// Where exports go and what time it is; the defaults ask the platform.
struct UlgLogServiceOptions {
  // A folder path, or nothing when the platform has none.
  using FolderLookup = std::function<std::optional<QString>()>;

  // Each empty one is the platform's: the user's downloads and documents folders, the system's
  // wall clock (microseconds since the Unix epoch).
  FolderLookup downloadsFolder;
  FolderLookup documentsFolder;
  ulg::UlgLogger::WallClock wallClock;
};

// Records every message crossing the link with the connected drone, both directions, into one
// byte-bounded ring and writes it as a flight-log file on request. One per process; the
// flight-log provider owns it.
class UlgLogService {
 public:
  static constexpr std::int64_t kBytesPerMegabyte = 1048576;

  explicit UlgLogService(std::int64_t bufferSizeMb, UlgLogServiceOptions options = {});
  UlgLogService(const UlgLogService&) = delete;
  UlgLogService& operator=(const UlgLogService&) = delete;
  ~UlgLogService();

  // Records both streams from now on; earlier subscriptions are cancelled, the buffer kept.
  void start(common::Stream<common::MessageInfo> incoming,
             common::Stream<common::MessageInfo> outgoing);
  void stop();
  void clear();
  // Writes the buffer as "rc_log_<ms>.ulg" in the downloads folder (else documents); the file's
  // path. The file appears under its name only once it is complete. It holds what was recorded
  // when the call was made and is built and written on a thread of its own, so the loop goes on
  // meanwhile; exports run one after another.
  common::Task<common::Result<QString>> exportToFile();
  [[nodiscard]] std::vector<std::uint8_t> buildUlg() const;

  [[nodiscard]] std::size_t entryCount() const noexcept;
  [[nodiscard]] std::int64_t usedBytes() const noexcept;
  [[nodiscard]] std::int64_t maxBufferBytes() const noexcept;
  void updateMaxBufferSize(std::int64_t megabytes);

  // Every protocol message id: its schema name as topic and format name, its flight-log field
  // list with fixed arrays expanded.
  [[nodiscard]] const ulg::TopicRegistry& registry() const noexcept { return *registry_; }

 private:
  void record(int msgId, std::span<const std::uint8_t> payload);
  [[nodiscard]] common::Result<QString> resolveExportDirectory() const;
  // The file's size in bytes. Runs on the export thread.
  [[nodiscard]] static common::Result<std::size_t> writeFile(const ulg::UlgSnapshot& snapshot,
                                                             const QString& path);

  std::shared_ptr<const ulg::TopicRegistry> registry_;
  UlgLogServiceOptions options_;
  ulg::UlgLogger logger_;
  common::Subscription incoming_;
  common::Subscription outgoing_;
  // Last: its destruction waits for an export still running.
  QThreadPool exportThread_;
};

}  // namespace lumvane
