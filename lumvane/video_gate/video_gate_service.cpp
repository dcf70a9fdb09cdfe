/*
 * Receives encrypted video fragments on one UDP socket, acknowledges them and assembles them into
 * frames, with separate state for each registered stream. A datagram goes from receiveAll() to
 * handleDatagram(), which finds the stream, decrypts, checks the nonce and places the fragment; a
 * finished frame goes to completeFrame(). Two side paths leave it: handleCopy() for a nonce seen
 * before, and holdAside() for a fragment far from the stream's position, which may end in a
 * restart through takeAside(). Streams are registered with addStream(), independently of start()
 * and stop(); datagrams for others are dropped.
 */
#include "lumvane/video_gate/video_gate_service.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <limits>
#include <utility>

#include "common/logger/logger.h"
#include "common/message/message_info.h"
#include "common/time/monotonic_clock.h"
#include "lumvane/video_gate/frame_completion.h"
#include "pylox_transport/src/aes_cipher.h"
#include "zaddle/zaddle_protocol_message.h"

namespace lumvane::video_gate {
namespace {

using common::InternalError;

constexpr const char* kAnyAddress = "0.0.0.0";
// Four bytes of node address and one of stream id. They travel unencrypted but are authenticated
// along with the payload, and the nonce follows them.
constexpr std::size_t kHeaderAadSize = 5;
// Another address takes a stream over only from a sender this long silent.
constexpr std::chrono::microseconds kTakeoverSilence{2'000'000};
// One microsecond short of five seconds, so the inclusive comparison in getStreamsStats() means
// "less than 5 s ago".
constexpr std::chrono::microseconds kActiveWindow{4'999'999};
// The plaintext of the largest UDP datagram fits in this; longer input grows it.
constexpr std::size_t kPlaintextReserve = 65536;

// The low eight bits hold the stream id, the rest the address: node 0x0A000001 with stream 3 gives
// 0x0A00000103.
std::int64_t streamKey(common::NodeAddress node, int streamId) {
  return (node.manetAddress << 8) | streamId;
}

// Little-endian: bytes 01 02 03 04 read as 0x04030201. The caller must supply at least four bytes.
std::uint32_t readUint32(std::span<const std::uint8_t> bytes) {
  return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
         (static_cast<std::uint32_t>(bytes[2]) << 16) |
         (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// "[0, 0, 0, 0]" for "0.0.0.0".
std::string bracketedAddress(const std::string& dotted) {
  std::string text = "[";
  for (const char c : dotted) {
    text += c == '.' ? std::string(", ") : std::string(1, c);
  }
  return text + "]";
}

}  // namespace

VideoGateService::VideoGateService(CameraStateNotifier& cameraStateNotifier,
                                   SocketFactory socketFactory)
    : cameraStateNotifier_(cameraStateNotifier),
      socketFactory_(std::move(socketFactory)),
      plaintext_(kPlaintextReserve) {}

// Can be called again to apply new settings. The old socket is closed before the port is checked
// or bound, so the same port can be reused, but a failure then leaves the gate without a socket.
common::Task<common::QxErrorPtr> VideoGateService::start(VideoGateConfig config) {
  config_ = std::move(config);
  common::logInfo(common::lcVideo(), "Starting VideoGate...");
  if (socket_) {
    stop();
  }
  const std::int64_t port = config_.videoGatePort;
  if (port < 0 || port > 65535) {
    co_return InternalError::create("Invalid UDP port: " + std::to_string(port));
  }
  auto bound = socketFactory_(kAnyAddress, static_cast<int>(port), false);
  if (!bound.ok()) {
    co_return bound.error();
  }
  socket_ = std::move(bound).value();
  pylox::enlargeReceiveBuffer(*socket_, "VideoGate");
  socket_->setWriteEventsEnabled(false);
  common::logInfo(common::lcVideo(), "Listening on " + bracketedAddress(kAnyAddress) + ":" +
                                         std::to_string(socket_->localPort()));
  // The queue is built on the bound socket, and the event handler is installed last, so the first
  // event finds both in place.
  sendQueue_ = std::make_unique<pylox::UdpSendQueue>(*socket_);
  socket_->setEventHandler([this](pylox::SocketEvent event) { onSocketEvent(event); });
  common::logInfo(common::lcVideo(), "Started");
  co_return nullptr;
}

void VideoGateService::stop() {
  common::logInfo(common::lcVideo(), "Stopping VideoGate...");
  // Closing may raise a closed event; the flag keeps onSocketEvent() from reporting it as a
  // failure. Registered streams and their state are left alone.
  stopping_ = true;
  pylox::closeSocketAndQueue(sendQueue_, socket_);
  stopping_ = false;
}

// The key is checked before the ids, and nothing is registered unless all three pass. Adding a
// stream that already exists succeeds but keeps its present cipher and state; to change the key,
// remove the stream first.
common::QxErrorPtr VideoGateService::addStream(common::NodeAddress node, int streamId,
                                               std::span<const std::uint8_t> key) {
  auto cipher = pylox::AesGcmCipher::fromKey(key);
  if (!cipher.ok()) {
    return cipher.error();
  }
  // Out of these ranges two streams would share a key.
  if (streamId < 0 || streamId > 255) {
    return InternalError::create("Invalid video stream id: " + std::to_string(streamId));
  }
  // A datagram carries the address in 32 bits, and the cast below relies on this range.
  if (node.manetAddress < 0 || node.manetAddress > std::numeric_limits<std::uint32_t>::max()) {
    return InternalError::create("Invalid node address: " + node.toString());
  }
  const std::int64_t streamKeyValue = streamKey(node, streamId);
  if (findStream(streamKeyValue) == nullptr) {
    streams_.push_back({streamKeyValue, std::make_unique<VideoStream>(
                                            streamId, std::move(cipher).value(),
                                            static_cast<std::uint32_t>(node.manetAddress))});
  }
  return nullptr;
}

std::optional<common::Stream<korvesta::VideoData>> VideoGateService::getVideoStream(
    common::NodeAddress node, int streamId) const {
  if (const VideoStream* stream = findStream(streamKey(node, streamId))) {
    return stream->videoData();
  }
  return std::nullopt;
}

// Destroys the stream, so a pointer obtained from streamNonces() must not be used afterwards.
// Removing a stream that is not registered does nothing.
void VideoGateService::removeStream(common::NodeAddress node, int streamId) {
  const std::int64_t key = streamKey(node, streamId);
  std::erase_if(streams_, [key](const Entry& entry) { return entry.key == key; });
}

// The pointer belongs to the stream. It survives other streams being added, since each one is a
// separate heap object.
pylox::NonceFilter* VideoGateService::streamNonces(common::NodeAddress node, int streamId) const {
  VideoStream* stream = findStream(streamKey(node, streamId));
  return stream == nullptr ? nullptr : &stream->nonceFilter();
}

std::vector<VideoStreamStats> VideoGateService::getStreamsStats() const {
  std::vector<VideoStreamStats> rows;
  rows.reserve(streams_.size());
  for (const auto& [key, stream] : streams_) {
    // A stream that has received no packet has no value here and is listed as inactive.
    const auto since = stream->sinceLastPacket();
    const korvesta::StreamStats& stats = stream->stats();
    rows.push_back(VideoStreamStats{
        stream->manetAddress(), stream->streamId(), since.has_value() && *since <= kActiveWindow,
        stats.minRoundtrip, stats.maxRoundtrip, stats.bitrate, stats.retransmits,
        stream->lostFrames(), 0, stream->duplicates(), stream->replays()});
  }
  return rows;
}

// The streams stay registered with their state reset. The log limiters start afresh too, so the
// first problem after a reset gets its line.
void VideoGateService::resetStreams() {
  for (const Entry& entry : streams_) {
    entry.stream->resetAll();
  }
  badDatagramLines_ = common::RateLimiter();
  refusalLines_.fill(common::RateLimiter());
  duplicateLines_ = common::RateLimiter();
  ackQueueLines_ = common::RateLimiter();
}

VideoStream* VideoGateService::findStream(std::int64_t key) const {
  const auto it = std::find_if(streams_.begin(), streams_.end(),
                               [key](const Entry& entry) { return entry.key == key; });
  return it == streams_.end() ? nullptr : it->stream.get();
}

// Null means either that the fragment was taken or that it was dropped on purpose without a word;
// an error is something for logDatagramError() to report. The start time is taken first because
// the acknowledgement tells the sender how long processing took.
common::QxErrorPtr VideoGateService::handleDatagram(std::span<const std::uint8_t> data,
                                                    const std::string& address,
                                                    std::uint16_t port) {
  const common::WallTime startedAt = common::MonotonicClock::now();
  // Too short for a header and a nonce: nothing to look up, nothing worth a line.
  if (data.size() < datagramHeaderSize) {
    return nullptr;
  }
  const std::uint32_t node = readUint32(data);
  VideoStream* stream = findStream(streamKey(common::NodeAddress(node), data[4]));
  if (stream == nullptr) {
    return nullptr;
  }

  const auto sealed = data.subspan(datagramHeaderSize);
  // Input shorter than the tag would make the subtraction wrap around to a huge size.
  const std::size_t plaintextSize =
      sealed.size() >= pylox::kGcmTagSize ? sealed.size() - pylox::kGcmTagSize : 0;
  if (plaintext_.size() < plaintextSize) {
    plaintext_.resize(plaintextSize);
  }
  // A view into the shared buffer, as is fragmentData below. The next datagram overwrites it, so
  // whatever keeps the bytes has to copy them.
  const auto plaintext = std::span<std::uint8_t>(plaintext_).first(plaintextSize);
  // The address and stream id are passed as associated data: changing either makes the opening
  // fail, even if the payload is intact.
  if (auto error =
          stream->cipher().openInto(sealed, data.subspan(kHeaderAadSize, pylox::kGcmNonceSize),
                                    data.first(kHeaderAadSize), plaintext)) {
    return error;
  }
  // Asked only after the datagram has been authenticated, so one that fails to open cannot use up
  // a nonce that a genuine datagram will need.
  const bool freshNonce =
      stream->admitNonce(data.subspan(kHeaderAadSize).first<pylox::kGcmNonceSize>(), startedAt);

  auto decoded = korvesta::StreamFragment::deserialize(plaintext);
  // The minimum keeps the offset inside a plaintext shorter than the fixed header, which then
  // yields empty data.
  const auto fragmentData = std::span<const std::uint8_t>(plaintext).subspan(
      std::min(plaintext.size(), static_cast<std::size_t>(korvesta::StreamFragment::kFixedSize)));
  // Comes before the decoding error is looked at: a repeated nonce is settled by handleCopy() even
  // when no header could be read.
  if (!freshNonce) {
    return handleCopy(*stream, decoded.message, fragmentData, address, port, startedAt);
  }
  if (!decoded.message) {
    return InternalError::create(decoded.error ? decoded.error->toString()
                                               : "Failed to decode stream fragment");
  }
  const korvesta::StreamFragment& header = *decoded.message;
  if (auto error = checkFragmentHeader(header, fragmentData.size())) {
    return error;
  }
  // Decided before the sender, timestamp and stopwatch are touched, so a stray far fragment leaves
  // the running stream as it is.
  if (stream->isFar(header)) {
    return holdAside(*stream, header, fragmentData, address, port, startedAt);
  }

  // Only a fragment the stream does not hold yet may move the sender: a repeat sealed anew,
  // sent from elsewhere, changes nothing.
  const bool fromSender = stream->remoteAddress() == address && stream->remotePort() == port;
  if (!fromSender && stream->fragments().holds(header.fragSeq)) {
    return nullptr;
  }
  if (!fromSender) {
    stream->setRemote(address, port);
  }
  stream->setLastStreamTime(header.streamTimestamp);
  // Restarted before place(), so a fragment that is then refused as too old still counts as a sign
  // that the sender is alive.
  stream->restartLastPacketStopwatch();

  const VideoStream::Placed placed = stream->place(header, fragmentData);
  switch (placed.placement) {
    case VideoStream::Placement::fragmentTooOld:
      return RefusedFragment::create(
          RefusedFragment::Reason::tooOld,
          "Fragment is too much in the past, ignore: seq=" + std::to_string(header.fragSeq));
    case VideoStream::Placement::frameTooOld:
      return RefusedFragment::create(
          RefusedFragment::Reason::tooOld,
          "Frame is too much in the past, ignore: seq=" + std::to_string(header.frameSeq));
    case VideoStream::Placement::accepted:
      break;
  }
  // Sent before the frame is completed, so the processing time it reports leaves out the work of
  // handing the frame on.
  sendAck(*stream, header, startedAt);
  if (placed.frame->receive(header, fragmentData.size())) {
    completeFrame(*stream, *placed.frame, cameraStateNotifier_);
  }
  return nullptr;
}

// Asked in this order, acting on nothing until the answer is known: is this copy still held, in
// the ring or aside? Only then is it a duplicate the network made; otherwise a replay.
common::QxErrorPtr VideoGateService::handleCopy(
    VideoStream& stream, const std::optional<korvesta::StreamFragment>& header,
    std::span<const std::uint8_t> data, const std::string& address, std::uint16_t port,
    common::WallTime startedAt) {
  // Tested first because the lookups below dereference the header; a copy with no usable header
  // falls through and counts as a replay.
  const bool valid = header && headerFault(*header, data.size()) == HeaderFault::none;
  if (valid && stream.holdsCopy(*header, data)) {
    // Like a repeat sealed anew: counted and acknowledged again only from the sender.
    if (stream.remoteAddress() != address || stream.remotePort() != port) {
      return nullptr;
    }
    stream.countDuplicate();
    sendAck(stream, *header, startedAt);
    if (const auto suppressed = duplicateLines_.allow()) {
      common::logDebug(common::lcVideo(),
                       common::withSuppressedNote("Duplicate fragment acknowledged again: seq=" +
                                                      std::to_string(header->fragSeq),
                                                  *suppressed));
    }
    return nullptr;
  }
  if (valid && stream.aside().holdsCopy(*header, data)) {
    // Held aside fragments are acknowledged once their run is taken, their copies neither.
    stream.countDuplicate();
    return nullptr;
  }
  // Counted apart from duplicates, as the two appear separately in the statistics.
  stream.countReplay();
  return RefusedFragment::create(RefusedFragment::Reason::replay,
                                 "Refused a video fragment from " + address + ":" +
                                     std::to_string(port) + ": it was received before");
}

common::QxErrorPtr VideoGateService::holdAside(VideoStream& stream,
                                               const korvesta::StreamFragment& header,
                                               std::span<const std::uint8_t> data,
                                               const std::string& address, std::uint16_t port,
                                               common::WallTime startedAt) {
  AsideRun& run = stream.aside();
  // A run belongs to one address and port. The fragment that completes it triggers the restart at
  // once; until then nothing is acknowledged.
  if (run.continues(header, address, port, startedAt)) {
    // A refused add is a fragment the run already has, sent under a new nonce.
    if (!run.add(header, data)) {
      stream.countDuplicate();
      return nullptr;
    }
    return run.complete() ? takeAside(stream, header, startedAt) : nullptr;
  }
  common::QxErrorPtr dropped;
  // The message is put together while the run still describes the old sender; start() below begins
  // a new run with the current fragment. The error reports the old run only, since the new
  // fragment has been kept.
  if (!run.empty()) {
    dropped = RefusedFragment::create(
        RefusedFragment::Reason::takeover,
        "Dropped the fragments held aside from " + run.address() + ":" +
            std::to_string(run.port()) + " (" + std::to_string(run.fragments().size()) +
            " from seq=" + std::to_string(run.fragments().front().header.fragSeq) +
            "): far from the stream, and not continued by " +
            std::to_string(AsideRun::kContinuations) + " more within 1 s");
  }
  run.start(header, data, address, port, startedAt);
  return dropped;
}

common::QxErrorPtr VideoGateService::takeAside(VideoStream& stream,
                                               const korvesta::StreamFragment& header,
                                               common::WallTime startedAt) {
  AsideRun& run = stream.aside();
  // Copied, because the refusal below still names the address after the run has been cleared.
  const std::string address = run.address();
  const std::uint16_t port = run.port();
  const bool fromSender = stream.remoteAddress() == address && stream.remotePort() == port;
  // A recording older than the nonce memory also makes a run; the drone must be silent for
  // another address to take its stream.
  const auto silence = stream.sinceLastPacket();
  // A different address is refused after 1.5 s of silence and let through at exactly 2 s. The
  // current sender may restart at any time, and a stream that has had no packet has nobody to
  // protect.
  if (!fromSender && silence.has_value() && *silence < kTakeoverSilence) {
    run.clear();
    return RefusedFragment::create(RefusedFragment::Reason::takeover,
                                   "Restart from " + address + ":" + std::to_string(port) +
                                       " refused: the stream's sender is still sending");
  }
  common::logDebug(common::lcVideo(), "Stream restarted");
  // The reset comes first, so the sender and timestamp set next belong to the new run, and the
  // fragments are placed into an empty stream.
  stream.reset();
  stream.setRemote(address, port);
  stream.setLastStreamTime(header.streamTimestamp);
  stream.restartLastPacketStopwatch();
  for (const Fragment& fragment : run.fragments()) {
    const VideoStream::Placed placed = stream.place(fragment.header, fragment.data);
    // A fragment that finds no place is skipped without stopping the others. Frames can complete
    // inside this loop, as they do for fragments arriving normally.
    if (placed.placement == VideoStream::Placement::accepted &&
        placed.frame->receive(fragment.header, fragment.data.size())) {
      completeFrame(stream, *placed.frame, cameraStateNotifier_);
    }
  }
  // Only now, since the loop above reads the fragments out of the run.
  run.clear();
  // The mask of the newest tells the sender of the others.
  sendAck(stream, header, startedAt);
  return nullptr;
}

// The stream must have a remote address by now, as it is dereferenced below: callers either set it
// beforehand or have compared it with the datagram's. Without a send queue the call does nothing.
void VideoGateService::sendAck(const VideoStream& stream, const korvesta::StreamFragment& header,
                               common::WallTime startedAt) {
  if (!sendQueue_) {
    return;
  }
  const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(
                           common::MonotonicClock::now() - startedAt)
                           .count();
  korvesta::StreamFragmentAck ack;
  ack.origSendTimestamp = header.sendTimestamp;
  ack.fragSeq = header.fragSeq;
  // The clamp makes the time fit a signed 32-bit range and turns a negative difference into 0.
  ack.processingDt = std::clamp<std::int64_t>(elapsed, 0, std::numeric_limits<std::int32_t>::max());
  ack.ackMask = stream.ackMask(header.fragSeq);
  // Built on the stack: the queue copies the bytes only when they have to wait.
  std::array<std::uint8_t,
             common::kMessageFrameHeaderSize + korvesta::StreamFragmentAck::kFixedSize>
      frame{};
  if (auto error = zaddle::writeFrame(korvesta::StreamFragmentAck::kVideoLinkId, ack, frame)) {
    common::logQxError(common::lcVideo(), error);
    return;
  }
  // A full queue loses this acknowledgement; the fragment itself stays accepted, and no retry is
  // made here.
  if (!sendQueue_->enqueue(frame, *stream.remoteAddress(), *stream.remotePort())) {
    if (const auto suppressed = ackQueueLines_.allow()) {
      common::logError(common::lcVideo(),
                       common::withSuppressedNote("Failed to enqueue fragment ack: send queue full",
                                                  *suppressed));
    }
  }
}

void VideoGateService::onSocketEvent(pylox::SocketEvent event) {
  switch (event) {
    case pylox::SocketEvent::read:
      receiveAll();
      return;
    case pylox::SocketEvent::write:
      if (sendQueue_) {
        sendQueue_->flush();
      }
      return;
    case pylox::SocketEvent::readClosed:
    case pylox::SocketEvent::closed:
      // Only stop() closes the socket; anything else means its event stream failed.
      if (!stopping_) {
        common::logError(common::lcVideo(), "VideoGate socket stream error",
                         InternalError::create("Socket closed unexpectedly"));
      }
      return;
  }
}

void VideoGateService::receiveAll() {
  // The limit bounds the work done for one read event. The socket is tested again before each
  // datagram, so the loop ends if it has gone in the meantime.
  for (int i = 0; i < maxDatagramsPerEvent && socket_; ++i) {
    auto datagram = socket_->receive();
    if (!datagram) {
      return;
    }
    // An error concerns its own datagram only: it is logged and reading goes on.
    if (auto error = handleDatagram(datagram->data, datagram->address, datagram->port)) {
      logDatagramError(error);
    }
  }
}

void VideoGateService::logDatagramError(const common::QxErrorPtr& error) {
  // Each refusal reason has its own limiter, indexed by the enum value, so a flood of replays
  // cannot hide a takeover warning. The array needs a slot for each reason. Other errors share one
  // limiter and are logged as errors, not warnings.
  if (const auto* refused = dynamic_cast<const RefusedFragment*>(error.get())) {
    if (const auto suppressed =
            refusalLines_[static_cast<std::size_t>(refused->reason())].allow()) {
      common::logWarning(common::lcVideo(),
                         common::withSuppressedNote(error->format(), *suppressed));
    }
    return;
  }
  if (const auto suppressed = badDatagramLines_.allow()) {
    common::logError(common::lcVideo(), common::withSuppressedNote(error->format(), *suppressed));
  }
}

}  // namespace lumvane::video_gate
