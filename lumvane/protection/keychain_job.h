#pragma once

#ifndef _WIN32

#include <QByteArray>
#include <QString>

#include <qt6keychain/keychain.h>

#include <chrono>
#include <memory>
#include <optional>

#include "common/async/task.h"
#include "lumvane/protection/secret_bytes.h"

namespace lumvane {

struct KeychainReply {
  QKeychain::Error error = QKeychain::OtherError;
  QString errorText;
  // What a read job found; copies of the reply share the one buffer.
  std::shared_ptr<const SecretBuffer> data;
};

// Runs a Secret Service job, bounded by `timeout`; nothing when it has not answered in time. The
// job deletes itself once it has finished, also when nobody waits any more: deleting a job in
// flight would leave the backend a dangling pointer. A write job writes `written`, the one copy of
// the secret, cleansed once the job has finished; a read job's secret is moved out of its buffer,
// which is cleansed.
common::Task<std::optional<KeychainReply>> runKeychainJob(std::unique_ptr<QKeychain::Job> job,
                                                          std::chrono::milliseconds timeout,
                                                          QByteArray written = QByteArray());

}  // namespace lumvane

#endif
