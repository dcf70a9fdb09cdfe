// What the live player adds to decoding: the time from appending an access unit to its picture
// arriving in the video sink, beside bare libavcodec decoding of the same access units, on a
// 720p H.264 clip encoded for low latency. Pictures of lag (a picture shown later than the
// append of the next access unit) are counted too: a decoder that holds pictures back shows it.
// The whole receiving path is measured as well: from the first sealed datagram of a picture
// entering the gate, through opening and reassembly, the stream's delivery and the drone video
// controller, to the picture in the sink. The clip has real motion (ffmpeg's testsrc2). Every
// access unit must come out as a picture on both paths.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QVideoSink>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/logger/logger.h"
#include "common/node/node_address.h"
#include "lumvane/video_gate/camera_state.h"
#include "lumvane/video_gate/player/av_handles.h"
#include "lumvane/video_gate/player/live_player.h"
#include "lumvane/video_gate/tests/support/datagram_sealer.h"
#include "lumvane/video_gate/tests/support/fragment_sender.h"
#include "lumvane/video_gate/tests/support/test_clip.h"
#include "lumvane/video_gate/video_controllers/drone_video_controller.h"
#include "lumvane/video_gate/video_gate_service.h"

namespace {

namespace vt = lumvane::video_gate::testing;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
using lumvane::video_gate::LivePlayer;
using lumvane::video_gate::PlaybackState;
using lumvane::video_gate::testing::Clip;

constexpr std::uint32_t kNode = 0x0A000002;
constexpr std::uint16_t kDronePort = 5000;
const Bytes kKey(16, 0x42);

const Clip* clip = nullptr;
// Per access unit, the sealed datagrams of its fragments in sending order.
const std::vector<std::vector<Bytes>>* pictureDatagrams = nullptr;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

void report(benchmark::State& state, const char* name, const std::vector<double>& samples) {
  state.counters[std::string(name) + "_median_ms"] = bench::percentile(samples, 0.5);
  state.counters[std::string(name) + "_p99_ms"] = bench::percentile(samples, 0.99);
}

// send_packet / receive_frame on the calling thread, set up as the player sets up its decoder.
std::vector<double> bareDecode() {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  const lumvane::video_gate::AvCodecContextPtr context(avcodec_alloc_context3(codec));
  av_opt_set(context.get(), "flags", "+low_delay", 0);
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  avcodec_open2(context.get(), codec, nullptr);
  const lumvane::video_gate::AvPacketPtr packet(av_packet_alloc());
  const lumvane::video_gate::AvFramePtr frame(av_frame_alloc());
  std::vector<double> samples;
  for (const auto& unit : clip->accessUnits) {
    const auto start = Clock::now();
    av_new_packet(packet.get(), static_cast<int>(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      samples.push_back(milliseconds(Clock::now() - start));
      av_frame_unref(frame.get());
    }
  }
  return samples;
}

struct PlayerRun {
  std::vector<double> latencies;
  std::int64_t maxLag = 0;
  std::int64_t pictures = 0;
};

PlayerRun throughPlayer() {
  common::FakeScheduler scheduler;
  LivePlayer player;
  (void)player.setGlobalOption("log", "off");
  player.setBufferRange(0, 0, true);
  (void)player.setProperty("avformat.fflags", "+nobuffer+discardcorrupt");
  (void)player.setProperty("avcodec.flags", "+low_delay");
  (void)player.setProperty("fps", "-1");
  player.setFormatHint(korvesta::VideoFormat::kH264);
  player.setMedia("stream:live");
  player.setPlaybackState(PlaybackState::playing);

  PlayerRun run;
  std::vector<Clock::time_point> appended;
  std::int64_t newest = -1;
  const QObject receiver;
  QObject::connect(player.videoSink(), &QVideoSink::videoFrameChanged, &receiver,
                   [&](const QVideoFrame& frame) {
                     if (!frame.isValid()) {
                       return;
                     }
                     const auto index = static_cast<std::size_t>(frame.startTime());
                     newest = frame.startTime();
                     ++run.pictures;
                     run.maxLag = std::max<std::int64_t>(
                         run.maxLag, static_cast<std::int64_t>(appended.size()) - 1 - newest);
                     run.latencies.push_back(milliseconds(Clock::now() - appended.at(index)));
                   });
  for (const auto& unit : clip->accessUnits) {
    const auto index = static_cast<std::int64_t>(appended.size());
    appended.push_back(Clock::now());
    player.append(unit.data(), unit.size(), 0);
    // A picture held back by the decoder only comes with a later append: move on after a while.
    scheduler.runUntil([&] { return newest >= index; }, std::chrono::milliseconds(200));
  }
  scheduler.runUntil([&] { return newest + 1 >= static_cast<std::int64_t>(appended.size()); },
                     std::chrono::milliseconds(500));
  return run;
}

// Each access unit as a drone sends it: one VideoData per picture, framed, cut into fragments
// and sealed, at 30 pictures a second of stream time.
std::vector<std::vector<Bytes>> sealPictures() {
  auto sealer = vt::DatagramSealer::fromKey(kKey, kNode, 0).value();
  vt::FragmentSender sender(1200);
  std::vector<std::vector<Bytes>> pictures;
  std::int64_t timestamp = 0;
  for (const auto& unit : clip->accessUnits) {
    korvesta::VideoData data;
    data.timestamp = timestamp;
    data.videoFormat = korvesta::VideoFormat::kH264;
    if (vt::isKeyFrame(unit, data.videoFormat)) {
      data.flags = korvesta::VideoFlags(1);
    }
    data.payload = unit;
    std::vector<Bytes> datagrams;
    for (const auto& fragment : sender.cutFrame(vt::frameMessage(data), timestamp)) {
      datagrams.push_back(sealer.seal(fragment));
    }
    pictures.push_back(std::move(datagrams));
    timestamp += 33'333;
  }
  return pictures;
}

struct GateRun {
  std::vector<double> latencies;
  std::int64_t pictures = 0;
  // Why the gate or the controller refused to run; the pass measured nothing then.
  common::QxErrorPtr error;
};

GateRun throughGate() {
  common::FakeScheduler scheduler;
  GateRun run;
  lumvane::video_gate::CameraStateNotifier camera;
  lumvane::video_gate::VideoGateService gate(camera);
  const common::NodeAddress node(kNode);
  if ((run.error = gate.addStream(node, 0, kKey))) {
    return run;
  }
  LivePlayer* player = nullptr;
  lumvane::video_gate::DroneVideoController controller(
      camera, [&player]() -> common::Result<std::unique_ptr<lumvane::video_gate::VideoPlayer>> {
        auto made = std::make_unique<LivePlayer>();
        player = made.get();
        return std::unique_ptr<lumvane::video_gate::VideoPlayer>(std::move(made));
      });
  auto init = controller.init();
  scheduler.runUntilIdle();
  if ((run.error = init.takeResult())) {
    return run;
  }
  auto attach = controller.addDataSource(gate.getVideoStream(node, 0).value());
  scheduler.runUntilIdle();

  std::vector<Clock::time_point> handled;
  std::int64_t newest = -1;
  const QObject receiver;
  QObject::connect(player->videoSink(), &QVideoSink::videoFrameChanged, &receiver,
                   [&](const QVideoFrame& frame) {
                     if (!frame.isValid()) {
                       return;
                     }
                     newest = frame.startTime();
                     ++run.pictures;
                     run.latencies.push_back(
                         milliseconds(Clock::now() - handled.at(static_cast<std::size_t>(newest))));
                   });
  for (const auto& datagrams : *pictureDatagrams) {
    const auto index = static_cast<std::int64_t>(handled.size());
    handled.push_back(Clock::now());
    for (const Bytes& datagram : datagrams) {
      if ((run.error = gate.handleDatagram(datagram, "127.0.0.1", kDronePort))) {
        return run;
      }
    }
    scheduler.runUntil([&] { return newest >= index; }, std::chrono::milliseconds(200));
  }
  scheduler.runUntil([&] { return newest + 1 >= static_cast<std::int64_t>(handled.size()); },
                     std::chrono::milliseconds(500));
  auto stop = controller.stop();
  scheduler.runUntilIdle();
  return run;
}

double ratio(const std::vector<double>& path, const std::vector<double>& decode, double fraction) {
  const double base = bench::percentile(decode, fraction);
  return base > 0 ? bench::percentile(path, fraction) / base : 0;
}

void appendToSink(benchmark::State& state) {
  std::vector<double> player;
  std::vector<double> gate;
  std::vector<double> bare;
  std::int64_t maxLag = 0;
  std::int64_t pictures = 0;
  std::int64_t gatePictures = 0;
  for (auto _ : state) {
    PlayerRun run = throughPlayer();
    player.insert(player.end(), run.latencies.begin(), run.latencies.end());
    maxLag = std::max(maxLag, run.maxLag);
    pictures += run.pictures;
    GateRun received = throughGate();
    if (received.error) {
      state.SkipWithError(received.error->format().c_str());
      break;
    }
    gate.insert(gate.end(), received.latencies.begin(), received.latencies.end());
    gatePictures += received.pictures;
    const std::vector<double> decoded = bareDecode();
    bare.insert(bare.end(), decoded.begin(), decoded.end());
  }
  report(state, "player", player);
  report(state, "gate", gate);
  report(state, "decode", bare);
  state.counters["ratio_median"] = ratio(player, bare, 0.5);
  state.counters["gate_ratio_median"] = ratio(gate, bare, 0.5);
  state.counters["gate_ratio_p99"] = ratio(gate, bare, 0.99);
  state.counters["gate_pictures_per_pass"] =
      static_cast<double>(gatePictures) / static_cast<double>(state.iterations());
  state.counters["lag_frames_max"] = static_cast<double>(maxLag);
  state.counters["pictures_per_pass"] =
      static_cast<double>(pictures) / static_cast<double>(state.iterations());
  state.counters["access_units"] = static_cast<double>(clip->accessUnits.size());
  const auto expected = static_cast<std::int64_t>(clip->accessUnits.size()) * state.iterations();
  if (pictures != expected || gatePictures != expected ||
      static_cast<std::int64_t>(bare.size()) != expected) {
    state.SkipWithError(("pictures shown: " + std::to_string(pictures) + " by the player, " +
                         std::to_string(gatePictures) + " through the gate, " +
                         std::to_string(bare.size()) + " decoded, of " + std::to_string(expected) +
                         " access units")
                            .c_str());
  }
}
BENCHMARK(appendToSink)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

// 150 pictures of 720p H.264 with motion in every picture, encoded for low latency (no B-frames,
// zero-latency tuning), an access-unit delimiter before each picture.
common::Result<Clip> motionClip(const QString& directory) {
  const QString path = directory + "/motion.h264";
  QProcess ffmpeg;
  ffmpeg.start("ffmpeg", {"-hide_banner",
                          "-loglevel",
                          "error",
                          "-nostdin",
                          "-y",
                          "-f",
                          "lavfi",
                          "-i",
                          "testsrc2=size=1280x720:rate=30",
                          "-frames:v",
                          "150",
                          "-pix_fmt",
                          "yuv420p",
                          "-c:v",
                          "libx264",
                          "-preset",
                          "ultrafast",
                          "-tune",
                          "zerolatency",
                          "-bf",
                          "0",
                          "-g",
                          "60",
                          "-x264-params",
                          "aud=1:repeat-headers=1",
                          "-f",
                          "h264",
                          path});
  if (!ffmpeg.waitForFinished(60'000) || ffmpeg.exitCode() != 0) {
    return common::InternalError::create("ffmpeg failed: " +
                                         ffmpeg.readAllStandardError().toStdString());
  }
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) {
    return common::InternalError::create("cannot read the clip");
  }
  const QByteArray bytes = file.readAll();
  Clip made;
  made.path = path.toStdString();
  made.bytes.assign(bytes.begin(), bytes.end());
  made.accessUnits = vt::splitAccessUnits(made.bytes, korvesta::VideoFormat::kH264);
  return made;
}

void printRatios(const bench::RatioReporter& runs) {
  for (const auto& [name, run] : runs.runs()) {
    std::printf("\n%s, median / p99 over bare decoding:\n", name.c_str());
    for (const char* key : {"ratio_median", "gate_ratio_median", "gate_ratio_p99"}) {
      if (const auto value = runs.counter(name, key)) {
        std::printf("  %-44s %8.2fx\n", key, *value);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  common::initLogger("");
  common::setLoggerLevel(common::LogLevel::severe);
  QTemporaryDir directory;
  auto made = motionClip(directory.path());
  if (!made.ok() || made.value().accessUnits.empty()) {
    std::fprintf(stderr, "%s\n", made.ok() ? "the clip is empty" : made.error()->format().c_str());
    return 1;
  }
  const Clip source = std::move(made).value();
  clip = &source;
  const std::vector<std::vector<Bytes>> sealed = sealPictures();
  pictureDatagrams = &sealed;
  return bench::runBenchmarks(argc, argv, printRatios);
}
