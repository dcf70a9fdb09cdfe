#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "common/errors/error_types.h"
#include "korvesta/types/video/video.h"
#include "lumvane/video_gate/player/picture.h"

struct AVFrame;

namespace lumvane::video_gate {

struct DecoderSettings {
  korvesta::VideoFormat format = korvesta::VideoFormat::kH264;
  // The codec context's "flags" option in libavcodec's text form ("+low_delay"); empty: defaults.
  std::string codecFlags;
  // Pictures the decoder marks as damaged are not shown.
  bool discardCorrupt = false;
  // Hardware device types by libavcodec's names ("d3d11va", "cuda"), tried in order; software
  // decoding when none of them opens.
  std::vector<std::string> hardwareDevices;
  std::size_t queueCapacity = 4;
  std::size_t queueByteLimit = 64u << 20;
};

// Whether libavcodec takes `flags` as a codec context's "flags" option ("+low_delay").
[[nodiscard]] common::QxErrorPtr checkCodecFlags(const std::string& flags);

// One codec context and the thread that decodes on it. Payloads wait in a bounded queue; when it
// is full, payloads are refused until the next key frame, which takes the place of everything
// queued. Only the newest decoded picture is kept for the taker.
class LiveDecoder {
  struct Codec;

 public:
  // `pictureReady` runs on the decoder thread after a picture was stored; it must only hand work
  // to the event loop.
  [[nodiscard]] static common::Result<std::unique_ptr<LiveDecoder>> open(
      const DecoderSettings& settings, std::function<void()> pictureReady);
  // Made by open(), the only maker of a Codec.
  LiveDecoder(const DecoderSettings& settings, std::unique_ptr<Codec> codec,
              std::function<void()> pictureReady);
  ~LiveDecoder();
  LiveDecoder(const LiveDecoder&) = delete;
  LiveDecoder& operator=(const LiveDecoder&) = delete;

  // Copies the payload into the queue; false when it was refused.
  bool push(std::span<const std::uint8_t> payload);
  // Payloads are decoded only while running; the queue keeps filling up to its bound meanwhile.
  void setRunning(bool running);
  // Forgets what waits in the queue; decoding then starts again at a key frame.
  void discardQueued();
  // The newest picture not taken yet, none when there is none; its index is that of the payload
  // it came from.
  [[nodiscard]] PicturePtr takePicture();

  // Names the decoder for logs: the codec and "software" or the device type.
  [[nodiscard]] const std::string& description() const noexcept { return description_; }

  // Decoder threads of the process that have started and not yet ended; a decoder's destructor
  // ends its own before returning.
  [[nodiscard]] static int runningThreads() noexcept;

 private:
  struct Packet {
    std::vector<std::uint8_t> data;
    std::int64_t index = 0;
    bool afterGap = false;
  };
  void run();
  void decode(const Packet& packet, std::uint64_t discards);
  [[nodiscard]] PicturePtr toPicture(AVFrame& decoded);
  void logDecodeError(int code);

  const korvesta::VideoFormat format_;
  const bool discardCorrupt_;
  const std::size_t queueCapacity_;
  const std::size_t queueByteLimit_;
  std::unique_ptr<Codec> codec_;  // decoder thread only, after open
  std::string description_;
  std::function<void()> pictureReady_;

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Packet> queue_;
  std::size_t queuedBytes_ = 0;
  std::int64_t nextIndex_ = 0;
  bool waitingForKey_ = true;
  bool gap_ = false;
  bool running_ = false;
  bool stopping_ = false;
  PicturePtr newest_;
  std::uint64_t discards_ = 0;

  std::optional<std::chrono::steady_clock::time_point> lastErrorLog_;
  std::uint64_t suppressedErrors_ = 0;
  std::thread thread_;  // last: started once everything above exists
};

}  // namespace lumvane::video_gate
