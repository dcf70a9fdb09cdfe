/*
 * Produces encoded clips for tests and the checksums to compare decoded pictures against. Making a
 * clip runs ffmpeg into a file, reads that file back and cuts it into pictures, by access-unit
 * delimiters for H.264 and H.265 or by the container's frame sizes for VP8 and VP9. One checksum
 * path lets ffmpeg decode the clip, the other hashes a picture already in memory, and both cover
 * the same visible bytes, so equal pictures give equal strings. An ffmpeg program must be on the
 * search path.
 */
#include "lumvane/video_gate/tests/support/test_clip.h"

#include <QCryptographicHash>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <algorithm>

namespace lumvane::video_gate::testing {
namespace {

using korvesta::VideoFormat;

// Blocks until ffmpeg ends, for up to two minutes once it has started. Standard output is returned
// only after a normal exit with code 0; otherwise the error carries the process error or what
// ffmpeg wrote to its error stream.
common::Result<QByteArray> runFfmpeg(const QStringList& arguments) {
  QProcess process;
  process.start("ffmpeg",
                QStringList{"-hide_banner", "-loglevel", "error", "-nostdin"} + arguments);
  if (!process.waitForStarted() || !process.waitForFinished(120'000)) {
    return common::InternalError::create("ffmpeg did not run: " +
                                         process.errorString().toStdString());
  }
  if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
    return common::InternalError::create("ffmpeg failed: " +
                                         process.readAllStandardError().toStdString());
  }
  return process.readAllStandardOutput();
}

// The NAL unit type of the unit whose header starts at `header`.
int nalType(std::uint8_t header, VideoFormat format) {
  // H.265 keeps the type in the six bits above the lowest one, H.264 in the low five: 0x46 gives
  // 35 for H.265, and 0x09 gives 9 for H.264, the two delimiter types.
  return format == VideoFormat::kH265 ? (header >> 1) & 0x3f : header & 0x1f;
}

// Positions of the first header byte of every NAL unit (after its start code).
std::vector<std::size_t> nalStarts(std::span<const std::uint8_t> stream) {
  std::vector<std::size_t> starts;
  // The bound leaves room for a header byte, so a start code at the very end is not reported.
  // After a match the index moves on to that header byte.
  for (std::size_t i = 0; i + 3 < stream.size(); ++i) {
    if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  }
  return starts;
}

// The frames of an IVF file: a 32-byte file header, then per frame a u32 size, a u64 time stamp
// and the frame.
std::vector<std::vector<std::uint8_t>> splitIvfFrames(std::span<const std::uint8_t> file) {
  // Assembles the size low byte first, whatever the host's byte order. The caller must make sure
  // that four bytes remain.
  const auto u32 = [file](std::size_t at) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      value |= static_cast<std::uint32_t>(file[at + i]) << (8 * i);
    }
    return value;
  };
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::size_t at = 32; at + 12 <= file.size();) {
    // The loop condition guarantees a whole 12-byte frame header, so the subtraction cannot wrap.
    // A frame cut short by the end of the file keeps the bytes that are there. With a size of 100
    // at 32, the frame spans 44 to 144 and the next header starts at 144.
    const std::size_t size = std::min<std::size_t>(u32(at), file.size() - at - 12);
    const auto begin = file.begin() + static_cast<std::ptrdiff_t>(at + 12);
    frames.emplace_back(begin, begin + static_cast<std::ptrdiff_t>(size));
    at += 12 + size;
  }
  return frames;
}

bool isDelimiter(int type, VideoFormat format) {
  return format == VideoFormat::kH265 ? type == 35 : type == 9;
}

}  // namespace

common::Result<Clip> makeClip(const std::string& directory, const ClipOptions& options) {
  const bool hevc = options.format == VideoFormat::kH265;
  const bool vpx = options.format == VideoFormat::kVp8 || options.format == VideoFormat::kVp9;
  // The name depends only on directory and format, and -y overwrites, so a second clip of the same
  // format in one directory replaces the first file.
  const QString path = QString::fromStdString(directory) + "/clip." +
                       QString::fromStdString(korvesta::toString(options.format)) +
                       (vpx ? ".ivf" : "");
  const QString source =
      options.source.empty()
          ? QString("testsrc=size=%1x%2:rate=30").arg(options.width).arg(options.height)
          : QString::fromStdString(options.source);
  const QString frames = QString::number(options.frames);
  const QString keyInterval = QString::number(options.keyInterval);
  const QString bFrames = options.bFrames ? "2" : "0";
  QStringList arguments{"-y",   "-f",       "lavfi",
                        "-i",   source,     "-frames:v",
                        frames, "-pix_fmt", QString::fromStdString(options.pixelFormat)};
  // The filter converts the pictures to the matrix and -colorspace records it in the stream; both
  // are needed for the tag to match the pixels.
  if (!options.colorMatrix.empty()) {
    const QString matrix = QString::fromStdString(options.colorMatrix);
    arguments += QStringList{"-vf", "scale=out_color_matrix=" + matrix, "-colorspace", matrix};
  }
  if (vpx) {
    // No alternate reference frames: every frame of the file is one picture.
    arguments += QStringList{"-c:v",
                             options.format == VideoFormat::kVp8 ? "libvpx" : "libvpx-vp9",
                             "-deadline",
                             "realtime",
                             "-cpu-used",
                             "8",
                             "-lag-in-frames",
                             "0",
                             "-auto-alt-ref",
                             "0",
                             "-g",
                             keyInterval,
                             "-keyint_min",
                             keyInterval,
                             "-f",
                             "ivf"};
  } else if (hevc) {
    // The delimiters from aud=1 are what splitAccessUnits cuts at; without them the clip would
    // have no access units. The H.264 branch asks for them too.
    const QString params = QString("log-level=error:aud=1:repeat-headers=1:bframes=%1:keyint=%2")
                               .arg(bFrames, keyInterval);
    arguments += QStringList{"-c:v",        "libx265",      "-preset", "ultrafast", "-tune",
                             "zerolatency", "-x265-params", params,    "-f",        "hevc"};
  } else {
    arguments += QStringList{"-c:v", "libx264", "-preset", "ultrafast"};
    // This tuning is meant for streams without reordered frames, so it is left out when B-frames
    // are wanted.
    if (!options.bFrames) {
      arguments += QStringList{"-tune", "zerolatency"};
    }
    arguments += QStringList{
        "-bf", bFrames, "-g", keyInterval, "-x264-params", "aud=1:repeat-headers=1", "-f", "h264"};
  }
  arguments << path;
  if (auto [output, error] = runFfmpeg(arguments); error) {
    return error;
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return common::InternalError::create("cannot read " + path.toStdString());
  }
  const QByteArray data = file.readAll();
  Clip clip;
  clip.path = path.toStdString();
  clip.bytes.assign(data.begin(), data.end());
  // Both splitters view clip.bytes, so it must be filled first; the units they return are copies.
  clip.accessUnits =
      vpx ? splitIvfFrames(clip.bytes) : splitAccessUnits(clip.bytes, options.format);
  return clip;
}

std::vector<std::vector<std::uint8_t>> splitAccessUnits(std::span<const std::uint8_t> stream,
                                                        VideoFormat format) {
  // Bytes ahead of the first delimiter end up in no unit, and a stream without delimiters gives an
  // empty list.
  std::vector<std::size_t> cuts;
  for (const std::size_t start : nalStarts(stream)) {
    if (start < stream.size() && isDelimiter(nalType(stream[start], format), format)) {
      // Cut before the start code, taking the zero byte of a four-byte one along.
      std::size_t cut = start - 3;
      if (cut > 0 && stream[cut - 1] == 0) {
        --cut;
      }
      cuts.push_back(cut);
    }
  }
  std::vector<std::vector<std::uint8_t>> units;
  for (std::size_t i = 0; i < cuts.size(); ++i) {
    // Each unit runs to the next cut, the last one to the end of the stream, so parameter sets
    // stay with the picture that follows them.
    const std::size_t end = i + 1 < cuts.size() ? cuts[i + 1] : stream.size();
    units.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(cuts[i]),
                       stream.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return units;
}

bool isKeyFrame(std::span<const std::uint8_t> accessUnit, VideoFormat format) {
  // Looks at every unit, because a delimiter and parameter sets come before the picture's own
  // data.
  for (const std::size_t start : nalStarts(accessUnit)) {
    if (start >= accessUnit.size()) {
      continue;
    }
    const int type = nalType(accessUnit[start], format);
    if (format == VideoFormat::kH265 ? (type >= 16 && type <= 21) : type == 5) {
      return true;
    }
  }
  return false;
}

common::Result<std::vector<std::string>> frameMd5s(const std::string& clipPath) {
  auto [output, error] = runFfmpeg(
      {"-i", QString::fromStdString(clipPath), "-pix_fmt", "yuv420p", "-f", "framemd5", "-"});
  if (error) {
    return error;
  }
  std::vector<std::string> sums;
  for (const QByteArray& line : output->split('\n')) {
    // Lines starting with # are the report's preamble. The others describe one picture each in
    // comma-separated fields, with the checksum last and padded by spaces.
    if (line.isEmpty() || line.startsWith('#')) {
      continue;
    }
    const QList<QByteArray> fields = line.split(',');
    sums.push_back(fields.last().trimmed().toStdString());
  }
  return sums;
}

std::string pictureMd5(const Picture& picture) {
  const PictureLayout& layout = picture.layout();
  if (layout.pixelFormat != AV_PIX_FMT_YUV420P) {
    return {};
  }
  QCryptographicHash hash(QCryptographicHash::Md5);
  for (std::size_t plane = 0; plane < 3; ++plane) {
    // Chroma planes have half the size, rounded up so that odd sizes keep their last row and
    // column: a height of 241 gives 121 rows.
    const int rows = plane == 0 ? layout.height : (layout.height + 1) / 2;
    const int columns = plane == 0 ? layout.width : (layout.width + 1) / 2;
    for (int row = 0; row < rows; ++row) {
      // Adds only the visible columns of each row and steps by the stride, because padding bytes
      // would change the sum.
      hash.addData(QByteArrayView(layout.planes[plane] + row * layout.strides[plane], columns));
    }
  }
  return hash.result().toHex().toStdString();
}

// A null picture gives the same empty string as an unsupported pixel format, so callers cannot
// tell the two apart.
std::string pictureMd5(const PicturePtr& picture) {
  return picture ? pictureMd5(*picture) : std::string();
}

}  // namespace lumvane::video_gate::testing
