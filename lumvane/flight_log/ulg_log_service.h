#pragma once

#include <QString>

#include <cstdint>
#include <memory>
#include <span>

#include "common/async/stream.h"
#include "common/async/subscription.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/message/message_info.h"
#include "ulg/topic_registry.h"
#include "ulg/ulg_logger.h"

namespace lumvane {

// Records every message crossing the link with the connected drone, both directions, into one
// byte-bounded ring and writes it as a flight-log file on request. One per process; the
// flight-log provider owns it.
class UlgLogService {
 public:
  explicit UlgLogService(std::int64_t bufferSizeMb);
  UlgLogService(const UlgLogService&) = delete;
  UlgLogService& operator=(const UlgLogService&) = delete;
  ~UlgLogService();

  // Records both streams from now on; earlier subscriptions are cancelled, the buffer kept.
  void start(common::Stream<common::MessageInfo> incoming,
             common::Stream<common::MessageInfo> outgoing);
  void stop();
  void clear();
  // Writes the buffer as a file in the downloads folder (else documents); the file's path.
  common::Task<common::Result<QString>> exportToFile();
  [[nodiscard]] std::vector<std::uint8_t> buildUlg() const;

  [[nodiscard]] std::size_t entryCount() const noexcept;
  [[nodiscard]] std::int64_t usedBytes() const noexcept;
  [[nodiscard]] std::int64_t maxBufferBytes() const noexcept;
  void updateMaxBufferSize(std::int64_t megabytes);
};

}  // namespace lumvane
