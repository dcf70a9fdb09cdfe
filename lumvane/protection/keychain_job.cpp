#include "lumvane/protection/keychain_job.h"

#ifndef _WIN32

#include <cstring>
#include <utility>

#include "common/async/completer.h"
#include "common/async/scheduler.h"

namespace lumvane {

namespace {

common::Task<KeychainReply> awaitReply(common::Completer<KeychainReply> completer) {
  auto reply = co_await completer;
  co_return reply;
}

// The job's secret in a buffer of the reply's own; the job's shared buffer is cleansed.
KeychainReply replyOf(QKeychain::Job& finished) {
  KeychainReply reply;
  reply.error = finished.error();
  reply.errorText = finished.errorString();
  if (auto* read = qobject_cast<QKeychain::ReadPasswordJob*>(&finished)) {
    const QByteArray found = read->binaryData();
    auto data = std::make_shared<SecretBuffer>(static_cast<std::size_t>(found.size()));
    if (!found.isEmpty()) {
      std::memcpy(data->data(), found.constData(), data->size());
    }
    cleanseShared(found);
    reply.data = std::move(data);
  }
  return reply;
}

}  // namespace

common::Task<std::optional<KeychainReply>> runKeychainJob(std::unique_ptr<QKeychain::Job> job,
                                                          std::chrono::milliseconds timeout,
                                                          QByteArray written) {
  const common::Completer<KeychainReply> completer;
  if (auto* write = qobject_cast<QKeychain::WritePasswordJob*>(job.get())) {
    write->setBinaryData(written);
  }
  // Only once the job is done with the bytes it writes: they are shared with the job's own copy.
  QObject::connect(job.get(), &QKeychain::Job::finished, job.get(),
                   [completer, written](QKeychain::Job* finished) {
                     cleanseShared(written);
                     completer.complete(replyOf(*finished));
                   });
  job->setAutoDelete(true);
  job->setInsecureFallback(false);
  job.release()->start();
  auto reply = co_await common::withDeadline(awaitReply(completer), timeout);
  co_return reply;
}

}  // namespace lumvane

#endif
