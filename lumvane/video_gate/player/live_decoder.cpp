/*
 * Feeds compressed payloads to a libavcodec context on a private thread and hands back the newest
 * decoded picture. open() prepares the context, on a hardware device or in software, and the
 * constructor starts the thread. push() queues on the caller's side, run() takes packets out, and
 * decode() turns them into pictures, calling pictureReady_ after each store so that the owner can
 * fetch the result with takePicture(). The mutex guards the queue, its flags and newest_; the
 * codec and the error-log counters are used by the decoder thread without a lock.
 */
#include "lumvane/video_gate/player/live_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
}

#include <pthread.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <limits>
#include <memory>
#include <utility>

#include "common/logger/logger.h"
#include "common/logger/rate_limiter.h"
#include "lumvane/video_gate/player/av_handles.h"
#include "lumvane/video_gate/player/key_frame.h"

namespace lumvane::video_gate {
namespace {

using korvesta::VideoFormat;

AVCodecID codecId(VideoFormat format) {
  switch (format) {
    case VideoFormat::kVp8:
      return AV_CODEC_ID_VP8;
    case VideoFormat::kVp9:
      return AV_CODEC_ID_VP9;
    case VideoFormat::kH265:
      return AV_CODEC_ID_HEVC;
    default:
      return AV_CODEC_ID_H264;
  }
}

std::string errorText(int code) {
  std::array<char, AV_ERROR_MAX_STRING_SIZE> text{};
  av_strerror(code, text.data(), text.size());
  return text.data();
}

// Picks the hardware surface format the device was opened for, else the first software format.
AVPixelFormat chooseFormat(AVCodecContext* context, const AVPixelFormat* offered) {
  // open() stores the surface format in `opaque` as an integer, not as a pointer to anything.
  const auto wanted = static_cast<AVPixelFormat>(reinterpret_cast<std::intptr_t>(context->opaque));
  AVPixelFormat software = AV_PIX_FMT_NONE;
  for (const AVPixelFormat* format = offered; *format != AV_PIX_FMT_NONE; ++format) {
    if (*format == wanted) {
      return wanted;
    }
    const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(*format);
    // Only the first software format is remembered, but the scan goes on because the wanted
    // surface may stand later in the list.
    if (software == AV_PIX_FMT_NONE && descriptor != nullptr &&
        (descriptor->flags & AV_PIX_FMT_FLAG_HWACCEL) == 0) {
      software = *format;
    }
  }
  return software;
}

// The surface format `codec` decodes into on a device of `type`, none when it cannot.
AVPixelFormat hardwareFormat(const AVCodec* codec, AVHWDeviceType type) {
  for (int i = 0;; ++i) {
    const AVCodecHWConfig* config = avcodec_get_hw_config(codec, i);
    if (config == nullptr) {
      return AV_PIX_FMT_NONE;
    }
    // open() supplies a device context and no frames context, so configurations that need another
    // setup method are passed over.
    if ((config->methods & AV_CODEC_HW_CONFIG_METHOD_HW_DEVICE_CTX) != 0 &&
        config->device_type == type) {
      return config->pix_fmt;
    }
  }
}

// Changed by each decoder's own thread and read from others, hence atomic.
std::atomic<int> decoderThreads{0};

}  // namespace

// Tries the text on a throwaway context, so a bad value is reported when it is set and not when a
// decoder is opened.
common::QxErrorPtr checkCodecFlags(const std::string& flags) {
  const AvCodecContextPtr context(avcodec_alloc_context3(nullptr));
  if (!context) {
    return common::InternalError::create("out of memory checking avcodec.flags");
  }
  if (const int code = av_opt_set(context.get(), "flags", flags.c_str(), 0); code < 0) {
    return common::InternalError::create("avcodec.flags \"" + flags + "\": " + errorText(code));
  }
  return nullptr;
}

// The packet and frame are allocated once and reused for each payload; decode() must leave both
// unreferenced. hardwarePixels stays AV_PIX_FMT_NONE for software decoding.
struct LiveDecoder::Codec {
  AvCodecContextPtr context;
  AvPacketPtr packet{av_packet_alloc()};
  AvFramePtr frame{av_frame_alloc()};
  AVPixelFormat hardwarePixels = AV_PIX_FMT_NONE;
  std::string device = "software";
};

common::Result<std::unique_ptr<LiveDecoder>> LiveDecoder::open(const DecoderSettings& settings,
                                                               std::function<void()> pictureReady) {
  const AVCodec* codec = avcodec_find_decoder(codecId(settings.format));
  if (codec == nullptr) {
    return common::InternalError::create("no decoder for " + korvesta::toString(settings.format));
  }
  auto state = std::make_unique<Codec>();
  state->context.reset(avcodec_alloc_context3(codec));
  if (!state->context || !state->packet || !state->frame) {
    return common::InternalError::create("out of memory opening the decoder");
  }
  AVCodecContext* context = state->context.get();
  if (!settings.codecFlags.empty()) {
    if (const int code = av_opt_set(context, "flags", settings.codecFlags.c_str(), 0); code < 0) {
      return common::InternalError::create("avcodec.flags \"" + settings.codecFlags +
                                           "\": " + errorText(code));
    }
  }
  if (settings.discardCorrupt) {
    context->flags &= ~AV_CODEC_FLAG_OUTPUT_CORRUPT;
  }
  // Frame threads would hold a picture back per thread; slices decode in parallel without delay.
  context->thread_type = FF_THREAD_SLICE;
  // Zero lets libavcodec choose the number of threads.
  context->thread_count = 0;
  for (const std::string& name : settings.hardwareDevices) {
    const AVHWDeviceType type = av_hwdevice_find_type_by_name(name.c_str());
    const AVPixelFormat surface = hardwareFormat(codec, type);
    if (type == AV_HWDEVICE_TYPE_NONE || surface == AV_PIX_FMT_NONE) {
      continue;
    }
    AVBufferRef* deviceContext = nullptr;
    if (av_hwdevice_ctx_create(&deviceContext, type, nullptr, nullptr, 0) < 0) {
      continue;
    }
    // The context now owns this reference and releases it when it is freed. All of these fields
    // must be set before avcodec_open2.
    context->hw_device_ctx = deviceContext;
    context->opaque = reinterpret_cast<void*>(static_cast<std::intptr_t>(surface));
    context->get_format = chooseFormat;
    state->hardwarePixels = surface;
    state->device = name;
    break;
  }
  if (const int code = avcodec_open2(context, codec, nullptr); code < 0) {
    return common::InternalError::create("cannot open the " + std::string(codec->name) +
                                         " decoder: " + errorText(code));
  }
  return std::make_unique<LiveDecoder>(settings, std::move(state), std::move(pictureReady));
}

// Members are initialized in the order the header declares them: description_ reads codec_ after
// the move into it, and thread_ comes last because run() uses the rest. A capacity of 0 becomes 1,
// since otherwise the queue would count as full even when empty and refuse all but key frames.
LiveDecoder::LiveDecoder(const DecoderSettings& settings, std::unique_ptr<Codec> codec,
                         std::function<void()> pictureReady)
    : format_(settings.format),
      discardCorrupt_(settings.discardCorrupt),
      queueCapacity_(std::max<std::size_t>(settings.queueCapacity, 1)),
      queueByteLimit_(settings.queueByteLimit),
      codec_(std::move(codec)),
      description_(std::string(codec_->context->codec->name) + " (" + codec_->device + ")"),
      pictureReady_(std::move(pictureReady)),
      thread_([this] {
        // Told apart from the loop thread in the process's list of threads.
        pthread_setname_np(pthread_self(), "video decoder");
        ++decoderThreads;
        run();
        --decoderThreads;
      }) {}

// The flag is set under the lock so that the thread cannot miss it between testing its condition
// and going to sleep. Joining waits for a packet being decoded; those still queued are dropped.
LiveDecoder::~LiveDecoder() {
  {
    const std::scoped_lock lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

int LiveDecoder::runningThreads() noexcept { return decoderThreads.load(); }

// With a capacity of 4 and payloads 0 to 3 queued, delta frame 4 is refused and so is 5, even if
// room has appeared, because it may refer to 4. Key frame 6 is accepted and marked afterGap; if
// the queue is still full, it replaces what is there.
bool LiveDecoder::push(std::span<const std::uint8_t> payload) {
  const bool key = startsDecoding(payload, format_);
  {
    const std::scoped_lock lock(mutex_);
    // Refused payloads use up an index too, so a picture's index matches the count of push()
    // calls.
    const std::int64_t index = nextIndex_++;
    if (waitingForKey_ && !key) {
      return false;
    }
    const bool full =
        queue_.size() >= queueCapacity_ || queuedBytes_ + payload.size() > queueByteLimit_;
    if (full && !key) {
      waitingForKey_ = true;
      gap_ = true;
      return false;
    }
    if (full) {
      // A key frame restarts the picture; what queued in front of it would only show late.
      queue_.clear();
      queuedBytes_ = 0;
      gap_ = true;
      // The queue is empty by now, so only a payload larger than the whole byte limit still cannot
      // fit. gap_ stays set for the next key frame that is accepted.
      if (payload.size() > queueByteLimit_) {
        waitingForKey_ = true;
        return false;
      }
    }
    waitingForKey_ = false;
    // Taking gap_ and clearing it marks just the first packet after a break, so the decoder is
    // flushed once.
    queue_.push_back(Packet{{payload.begin(), payload.end()}, index, std::exchange(gap_, false)});
    queuedBytes_ += payload.size();
  }
  wake_.notify_one();
  return true;
}

void LiveDecoder::setRunning(bool running) {
  {
    const std::scoped_lock lock(mutex_);
    running_ = running;
  }
  wake_.notify_one();
}

void LiveDecoder::discardQueued() {
  const std::scoped_lock lock(mutex_);
  queue_.clear();
  queuedBytes_ = 0;
  waitingForKey_ = true;
  gap_ = true;
  newest_.reset();
  // The packet being decoded has already left the queue; the changed count is what tells decode()
  // to drop its picture.
  ++discards_;
}

PicturePtr LiveDecoder::takePicture() {
  const std::scoped_lock lock(mutex_);
  // Leaves null behind, so a second call without a new picture returns none.
  return std::exchange(newest_, nullptr);
}

void LiveDecoder::run() {
  for (;;) {
    Packet packet;
    std::uint64_t discards = 0;
    {
      std::unique_lock lock(mutex_);
      // Stopping is tested apart from running_, so a paused decoder can still be shut down.
      wake_.wait(lock, [this] { return stopping_ || (running_ && !queue_.empty()); });
      if (stopping_) {
        return;
      }
      packet = std::move(queue_.front());
      queue_.pop_front();
      queuedBytes_ -= packet.data.size();
      // Read under the same lock as the pop, so any later discardQueued() shows up as a difference
      // when the picture is stored.
      discards = discards_;
    }
    // Runs without the lock, so push() and takePicture() don't wait for a picture to decode.
    decode(packet, discards);
  }
}

// Sends one packet, then drains the decoder until it asks for more input; a packet may yield no
// picture or several.
void LiveDecoder::decode(const Packet& packet, std::uint64_t discards) {
  AVCodecContext* context = codec_->context.get();
  if (packet.afterGap) {
    // Drops the reference pictures and pending output from before the break, which the coming key
    // frame doesn't need.
    avcodec_flush_buffers(context);
  }
  AVPacket* avPacket = codec_->packet.get();
  // av_new_packet takes an int and adds padding behind the data, so the size is checked before the
  // cast.
  if (packet.data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() -
                                                    AV_INPUT_BUFFER_PADDING_SIZE) ||
      av_new_packet(avPacket, static_cast<int>(packet.data.size())) < 0) {
    return;
  }
  std::memcpy(avPacket->data, packet.data.data(), packet.data.size());
  // The decoder carries pts over to the frame, which is how toPicture() recovers the payload's
  // index.
  avPacket->pts = packet.index;
  avPacket->dts = packet.index;
  const int sent = avcodec_send_packet(context, avPacket);
  av_packet_unref(avPacket);
  if (sent < 0) {
    logDecodeError(sent);
    return;
  }
  AVFrame* frame = codec_->frame.get();
  for (;;) {
    const int received = avcodec_receive_frame(context, frame);
    if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) {
      return;
    }
    if (received < 0) {
      logDecodeError(received);
      return;
    }
    PicturePtr picture = toPicture(*frame);
    av_frame_unref(frame);
    if (!picture) {
      continue;
    }
    {
      const std::scoped_lock lock(mutex_);
      // A discard while this picture was decoded makes it one of the forgotten.
      if (discards != discards_) {
        // Goes on draining, so that frames left in the decoder don't hold up the next packet.
        continue;
      }
      newest_ = std::move(picture);
    }
    // Called after the lock is released, so the callback may itself call takePicture().
    pictureReady_();
  }
}

// The decoded frame itself, its buffers taken over, not copied: the decoder never writes a frame
// it has handed out. A hardware surface is copied to memory first.
PicturePtr LiveDecoder::toPicture(AVFrame& decoded) {
  if (discardCorrupt_ &&
      ((decoded.flags & AV_FRAME_FLAG_CORRUPT) != 0 || decoded.decode_error_flags != 0)) {
    return nullptr;
  }
  // A shared_ptr runs its deleter even on null, which av_frame_free accepts.
  std::shared_ptr<AVFrame> kept(av_frame_alloc(), AvFrameDeleter());
  if (!kept) {
    return nullptr;
  }
  // The frame's own format decides, because chooseFormat() may have fallen back to software
  // although a device is open.
  if (codec_->hardwarePixels != AV_PIX_FMT_NONE && decoded.format == codec_->hardwarePixels) {
    if (const int code = av_hwframe_transfer_data(kept.get(), &decoded, 0); code < 0) {
      logDecodeError(code);
      return nullptr;
    }
    // The transfer brings only the pixels; the index in pts and the colour properties are copied
    // here.
    av_frame_copy_props(kept.get(), &decoded);
  } else {
    av_frame_move_ref(kept.get(), &decoded);
  }
  if (kept->width <= 0 || kept->height <= 0 || kept->format < 0) {
    return nullptr;
  }
  PictureLayout layout;
  layout.width = kept->width;
  layout.height = kept->height;
  layout.pixelFormat = kept->format;
  layout.colorSpace = kept->colorspace;
  layout.colorRange = kept->color_range;
  for (std::size_t plane = 0; plane < layout.planes.size(); ++plane) {
    // These pointers lead into the buffers of `kept`, so the picture receives the frame along with
    // the layout.
    layout.planes[plane] = kept->data[plane];
    layout.strides[plane] = kept->linesize[plane];
  }
  const std::int64_t index = kept->pts == AV_NOPTS_VALUE ? -1 : kept->pts;
  return std::make_shared<const Picture>(layout, index, std::move(kept));
}

// Damaged input makes a burst of these; one line a second is enough to see it.
void LiveDecoder::logDecodeError(int code) {
  const auto now = std::chrono::steady_clock::now();
  if (lastErrorLog_ && now - *lastErrorLog_ < std::chrono::seconds(1)) {
    ++suppressedErrors_;
    return;
  }
  lastErrorLog_ = now;
  common::logDebug(common::lcVideo(),
                   common::withSuppressedNote("Video decoding failed: " + errorText(code),
                                              std::exchange(suppressedErrors_, 0)));
}

}  // namespace lumvane::video_gate
