/*
 * Ties the lifetime of libavcodec and libswscale objects to unique_ptr, so early returns need no
 * cleanup code.
 */
#pragma once

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

namespace lumvane::video_gate {

// Owners of the decoder library's objects, freed by the library's own functions.
struct AvFrameDeleter {
  // The library call takes the address of a pointer and nulls it; here that is only the operator's
  // own copy, which suits unique_ptr because it drops its pointer itself.
  void operator()(AVFrame* frame) const noexcept { av_frame_free(&frame); }
};
struct AvPacketDeleter {
  void operator()(AVPacket* packet) const noexcept { av_packet_free(&packet); }
};
struct AvCodecContextDeleter {
  void operator()(AVCodecContext* context) const noexcept { avcodec_free_context(&context); }
};
struct SwsContextDeleter {
  void operator()(SwsContext* context) const noexcept { sws_freeContext(context); }
};

using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using SwsContextPtr = std::unique_ptr<SwsContext, SwsContextDeleter>;

}  // namespace lumvane::video_gate
