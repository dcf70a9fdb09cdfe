#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/async/stream.h"
#include "common/async/task.h"
#include "common/errors/error_types.h"
#include "common/logger/rate_limiter.h"
#include "common/node/node_address.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/video_gate_config.h"
#include "lumvane/video_gate/video_stream.h"
#include "pylox_transport/src/udp/datagram_socket.h"
#include "pylox_transport/src/udp/udp_send_queue.h"

namespace lumvane::video_gate {

// One row of the gate's statistics.
struct VideoStreamStats {
  std::int64_t manetAddress = 0;
  std::int64_t streamId = 0;
  // A fragment of the stream opened and decoded within the last 5 s.
  bool active = false;
  std::int64_t minRoundtrip = 0;  // microseconds
  std::int64_t maxRoundtrip = 0;  // microseconds
  std::int64_t bitrate = 0;       // bits per second
  std::int64_t retransmits = 0;
  std::int64_t lostFrames = 0;
  std::int64_t delayedFrames = 0;
  std::int64_t duplicates = 0;
  // Fragments received before and no longer held, refused.
  std::int64_t replays = 0;

  friend bool operator==(const VideoStreamStats&, const VideoStreamStats&) = default;
};

// Receives the camera's encrypted fragment datagrams on the video port, acknowledges every
// accepted fragment to its sender and hands it to the reassembly of its registered stream.
// Loop thread only.
class VideoGateService {
 public:
  // Makes the socket for start(); tests replace it with a fake.
  using SocketFactory = std::function<common::Result<std::unique_ptr<pylox::DatagramSocket>>(
      const std::string& host, int port, bool broadcast)>;

  // Datagrams handled per readiness event; the socket reports readiness again for the rest, so a
  // flood cannot hold the loop.
  static constexpr int maxDatagramsPerEvent = 256;
  // Node address, stream id and nonce.
  static constexpr std::size_t datagramHeaderSize = 17;

  explicit VideoGateService(CameraStateNotifier& cameraStateNotifier,
                            SocketFactory socketFactory = pylox::bindUdpSocket);
  VideoGateService(const VideoGateService&) = delete;
  VideoGateService& operator=(const VideoGateService&) = delete;

  // Expects a stopped gate. A failed bind leaves it stopped, with `config` stored.
  [[nodiscard]] common::Task<common::QxErrorPtr> start(VideoGateConfig config);
  // Streams and their reassembly state stay, so a restart continues where this left off.
  void stop();

  // Registers a stream whose fragments open with `key` (16, 24 or 32 bytes). A stream already
  // registered there keeps its key and state.
  [[nodiscard]] common::QxErrorPtr addStream(common::NodeAddress node, int streamId,
                                             std::span<const std::uint8_t> key);
  // A new view of the stream's one broadcast source; nothing when it is not registered.
  [[nodiscard]] std::optional<common::Stream<korvesta::VideoData>> getVideoStream(
      common::NodeAddress node, int streamId) const;
  void removeStream(common::NodeAddress node, int streamId);
  // The nonces a registered stream opened fragments under, kept by the drone's connection across
  // restarts; null when it is not registered.
  [[nodiscard]] pylox::NonceFilter* streamNonces(common::NodeAddress node, int streamId) const;
  // One row per registered stream, in registration order.
  [[nodiscard]] std::vector<VideoStreamStats> getStreamsStats() const;
  // Every registered stream back to the state addStream made it in, and the gate's log limits
  // afresh, without making the streams' slots again: a fuzzer starts each input from here.
  void resetStreams();

  // One datagram's whole handling, as a read event does it; acknowledgements go out only while
  // started. The socket's reader logs the error returned.
  [[nodiscard]] common::QxErrorPtr handleDatagram(std::span<const std::uint8_t> data,
                                                  const std::string& address, std::uint16_t port);

  [[nodiscard]] const VideoGateConfig& config() const noexcept { return config_; }
  [[nodiscard]] bool isStarted() const noexcept { return socket_ != nullptr; }
  // The bound port while started (the system's choice when 0 was configured), else 0.
  [[nodiscard]] std::uint16_t localPort() const { return socket_ ? socket_->localPort() : 0; }

 private:
  struct Entry {
    std::int64_t key;
    std::unique_ptr<VideoStream> stream;
  };

  [[nodiscard]] VideoStream* findStream(std::int64_t key) const;
  void onSocketEvent(pylox::SocketEvent event);
  void receiveAll();
  // A fragment whose nonce opened before: a network duplicate of one still held, or a replay.
  [[nodiscard]] common::QxErrorPtr handleCopy(VideoStream& stream,
                                              const std::optional<korvesta::StreamFragment>& header,
                                              std::span<const std::uint8_t> data,
                                              const std::string& address, std::uint16_t port,
                                              common::WallTime startedAt);
  // A new fragment far from its stream: held aside, and with its run taken once complete.
  [[nodiscard]] common::QxErrorPtr holdAside(VideoStream& stream,
                                             const korvesta::StreamFragment& header,
                                             std::span<const std::uint8_t> data,
                                             const std::string& address, std::uint16_t port,
                                             common::WallTime startedAt);
  // The complete run held aside becomes the stream, unless another sender still sends to it.
  [[nodiscard]] common::QxErrorPtr takeAside(VideoStream& stream,
                                             const korvesta::StreamFragment& header,
                                             common::WallTime startedAt);
  void sendAck(const VideoStream& stream, const korvesta::StreamFragment& header,
               common::WallTime startedAt);
  void logDatagramError(const common::QxErrorPtr& error);

  VideoGateConfig config_;
  std::vector<Entry> streams_;
  CameraStateNotifier& cameraStateNotifier_;
  SocketFactory socketFactory_;
  std::unique_ptr<pylox::DatagramSocket> socket_;
  std::unique_ptr<pylox::UdpSendQueue> sendQueue_;
  // Every datagram opens into this one buffer, so a forged datagram never touches a held
  // fragment and the steady state allocates nothing.
  std::vector<std::uint8_t> plaintext_;
  common::RateLimiter badDatagramLines_;
  // One per refusal reason, so that a flood of replays hides no other refusal.
  std::array<common::RateLimiter, RefusedFragment::kReasons> refusalLines_;
  common::RateLimiter duplicateLines_;
  common::RateLimiter ackQueueLines_;
  bool stopping_ = false;
};

}  // namespace lumvane::video_gate
