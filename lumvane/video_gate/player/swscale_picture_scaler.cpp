/*
 * Converts decoded pictures to 32-bit RGB at the size a view asks for. scale checks its input, has
 * prepare provide a libswscale context that fits, and converts the whole picture in one call.
 * setup_ records what the context was built for, so a run of like pictures reuses it.
 */
#include "lumvane/video_gate/player/swscale_picture_scaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <array>

namespace lumvane::video_gate {
namespace {

// The planar formats whose samples span the full range whatever the stream says.
bool alwaysFullRange(AVPixelFormat format) {
  switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
      return true;
    default:
      return false;
  }
}

}  // namespace

bool SwscalePictureScaler::prepare(const Setup& setup) {
  // The context is tested too: after a failed sws_getContext it is null while setup_ still
  // describes an earlier one.
  if (context_ && setup == setup_) {
    return true;
  }
  const auto format = static_cast<AVPixelFormat>(setup.pixelFormat);
  context_.reset(sws_getContext(setup.sourceWidth, setup.sourceHeight, format, setup.width,
                                setup.height, AV_PIX_FMT_RGB32, SWS_BILINEAR, nullptr, nullptr,
                                nullptr));
  if (!context_) {
    return false;
  }
  int* sourceTable = nullptr;
  int sourceFullRange = 0;
  int* table = nullptr;
  int fullRange = 0;
  int brightness = 0;
  int contrast = 0;
  int saturation = 0;
  // The current details are read first so that the target's table and range, brightness, contrast
  // and saturation go back unchanged; only the source's side is replaced. If they cannot be read,
  // the context is used as it was created.
  if (sws_getColorspaceDetails(context_.get(), &sourceTable, &sourceFullRange, &table, &fullRange,
                               &brightness, &contrast, &saturation) >= 0) {
    // An unknown colour space gets the library's default, BT.601, as it would for no stream data.
    sws_setColorspaceDetails(
        context_.get(), sws_getCoefficients(setup.colorSpace),
        alwaysFullRange(format) || setup.colorRange == AVCOL_RANGE_JPEG ? 1 : 0, table, fullRange,
        brightness, contrast, saturation);
  }
  setup_ = setup;
  return true;
}

bool SwscalePictureScaler::scale(const Picture& picture, std::uint8_t* pixels, int stride,
                                 int width, int height) {
  const PictureLayout& layout = picture.layout();
  // The format's range is checked before prepare casts it to the enum; a layout left at its
  // default of -1 ends here.
  if (pixels == nullptr || width <= 0 || height <= 0 || layout.width <= 0 || layout.height <= 0 ||
      layout.pixelFormat < 0 || layout.pixelFormat >= AV_PIX_FMT_NB) {
    return false;
  }
  if (!prepare(Setup{layout.width, layout.height, layout.pixelFormat, layout.colorSpace,
                     layout.colorRange, width, height})) {
    return false;
  }
  // RGB32 is packed, so only the first plane and stride are used.
  const std::array<std::uint8_t*, 4> target{pixels, nullptr, nullptr, nullptr};
  const std::array<int, 4> targetStrides{stride, 0, 0, 0};
  // sws_scale returns the number of rows written, so fewer than the target's height counts as
  // failure.
  return sws_scale(context_.get(), layout.planes.data(), layout.strides.data(), 0, layout.height,
                   target.data(), targetStrides.data()) == height;
}

}  // namespace lumvane::video_gate
