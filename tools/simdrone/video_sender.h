#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/scheduler.h"
#include "common/errors/error_types.h"
#include "tools/simdrone/sealer.h"
#include "tools/simdrone/sim_socket.h"
#include "tools/simdrone/video_clip.h"

namespace simdrone {

struct VideoSenderConfig {
  std::uint32_t node = 0;
  std::uint8_t streamId = 0;
  // The stream's key: the station opens the drone's stream 0 under the drone's link key.
  std::string keyHex;
  std::string host = "127.0.0.1";
  std::string stationHost = "127.0.0.1";
  std::uint16_t stationPort = 0;
  double framesPerSecond = 25.0;
  // Fragment data per datagram, well below a loopback or radio MTU with the 65 bytes around it.
  std::size_t fragmentBytes = 1100;
  // An unacknowledged fragment is sent once more after this long.
  common::Duration resendAfter = std::chrono::milliseconds(120);
  // Fragments of older frames are given up: the station has moved on.
  common::Duration giveUpAfter = std::chrono::milliseconds(600);
};

// What the camera reports with each picture.
struct CameraOptics {
  double fovDeg = 63.7;
  double degPerPixel = 0.05;
  double zoom = 1.0;
};

struct VideoSenderCounters {
  std::int64_t frames = 0;
  std::int64_t fragments = 0;
  std::int64_t resends = 0;
  std::int64_t acks = 0;
  // Fragments acknowledged, directly or in an acknowledgement's mask.
  std::int64_t acknowledged = 0;
};

// A drone camera's stream to the station's video gate: the clip's pictures looped at a steady
// rate, each one a VideoData (with a StreamStats once a second) cut into sealed fragments, each
// fragment resent once unless the gate acknowledges it; the round trips of the acknowledgements
// feed the stream statistics. Its own socket, apart from the telemetry link.
class VideoSender {
 public:
  using Optics = std::function<CameraOptics()>;

  [[nodiscard]] static common::Result<std::unique_ptr<VideoSender>> start(
      VideoSenderConfig config, std::vector<AccessUnit> clip, Optics optics);
  VideoSender(const VideoSender&) = delete;
  VideoSender& operator=(const VideoSender&) = delete;
  ~VideoSender();

  [[nodiscard]] std::uint16_t port() const noexcept { return socket_->port(); }
  [[nodiscard]] const VideoSenderCounters& counters() const noexcept { return counters_; }

 private:
  struct Pending {
    Bytes datagram;
    common::Duration sentAt;
    common::Duration firstSentAt;
    bool resent = false;
  };

  VideoSender(VideoSenderConfig config, Sealer sealer, std::vector<AccessUnit> clip, Optics optics);
  void sendPicture();
  void sendFrame(const Bytes& frame);
  void onDatagram(const Bytes& datagram);
  void acknowledge(std::uint32_t fragSeq, common::Duration now, bool direct);
  void resend();

  VideoSenderConfig config_;
  Sealer sealer_;
  std::vector<AccessUnit> clip_;
  Optics optics_;
  std::unique_ptr<SimSocket> socket_;
  std::size_t nextPicture_ = 0;
  std::uint32_t fragSeq_ = 0;
  std::uint32_t frameSeq_ = 0;
  std::int64_t streamMicros_ = 0;
  std::map<std::uint32_t, Pending> pending_;
  std::optional<std::uint32_t> firstAcknowledged_;
  common::Duration minRoundTrip_ = common::Duration::max();
  common::Duration maxRoundTrip_{0};
  std::int64_t bytesThisSecond_ = 0;
  std::int64_t bitrate_ = 0;
  VideoSenderCounters counters_;
  common::Timer pictureTimer_;
  common::Timer resendTimer_;
  common::Timer statsTimer_;
};

}  // namespace simdrone
