// What the receiving path adds to decoding a live stream: the time from the first sealed datagram
// of a picture entering the video gate (opening, reassembly, the stream's delivery, the drone
// video controller, the live player's decoder thread) to the picture the player shows, against
// bare libavcodec decoding of the same access units on the calling thread, in the same run and on
// the same schedule of real time. Two schedules: a steady 30 pictures a second, and the same
// stream held back and released four pictures at a time, as after a stall of the link. The clip
// is 720p H.264 with real motion (ffmpeg's testsrc2), encoded for low latency. Every picture of
// the steady stream must come out of both paths, and of a bursty stream every picture out of bare
// decoding and the newest of each burst out of the gate (the player shows only its newest
// picture). Pictures of lag of the steady stream (a picture shown after the next one went in)
// are counted too.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/percentile.h"
#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/async/subscription.h"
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
using lumvane::video_gate::testing::Clip;
using namespace std::chrono_literals;

constexpr std::uint32_t kNode = 0x0A000002;
constexpr std::uint16_t kDronePort = 5000;
const Bytes kKey(16, 0x42);
constexpr Clock::duration kPictureInterval = 33'333us;
// Pictures released at once after a stall: as many as the player's smallest queue takes.
constexpr std::size_t kBurst = 4;
constexpr std::array<double, 3> kPercentiles = {0.5, 0.9, 0.99};
constexpr int kPasses = 2;
constexpr const char* kSteady = "steady_30fps";
constexpr const char* kBursts = "bursts_of_4";

const Clip* clip = nullptr;
// Per access unit, the sealed datagrams of its fragments in sending order.
const std::vector<std::vector<Bytes>>* pictureDatagrams = nullptr;

double milliseconds(Clock::duration duration) {
  return std::chrono::duration<double, std::milli>(duration).count();
}

std::string percentileName(double fraction) {
  return "p" + std::to_string(static_cast<int>(fraction * 100));
}

enum class Schedule { steady, bursts };

// When a picture goes in, from the start of a pass: one each interval, or all of a burst when its
// last one is due.
Clock::duration dueAt(std::size_t picture, Schedule schedule) {
  const std::size_t slot =
      schedule == Schedule::steady ? picture : picture / kBurst * kBurst + kBurst - 1;
  return static_cast<Clock::duration::rep>(slot) * kPictureInterval;
}

// Whether `picture` is the newest of what went in with it.
bool endsBurst(std::size_t picture, Schedule schedule) {
  return schedule == Schedule::steady || picture % kBurst == kBurst - 1 ||
         picture + 1 == clip->accessUnits.size();
}

// Runs the loop, and what other threads post to it, until about `due`.
void runUntilTime(common::FakeScheduler& scheduler, Clock::time_point due) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - Clock::now());
  if (left > 0ms) {
    scheduler.runUntil([due] { return Clock::now() >= due; }, left);
  }
}

// One pass of the clip through a path: per picture out, the time from its input going in.
struct Pass {
  std::vector<double> latencies;
  std::int64_t pictures = 0;
  // Pictures out that were the newest of their burst (each picture of a steady stream).
  std::int64_t newest = 0;
  std::int64_t maxLag = 0;
  // Why the gate or the controller refused to run; the pass measured nothing then.
  common::QxErrorPtr error;
};

// send_packet / receive_frame on the calling thread, set up as the player sets up its decoder;
// the pictures of a burst go in together and come out one after the other.
Pass bareDecode(common::FakeScheduler& scheduler, Schedule schedule) {
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  const lumvane::video_gate::AvCodecContextPtr context(avcodec_alloc_context3(codec));
  av_opt_set(context.get(), "flags", "+low_delay", 0);
  context->thread_type = FF_THREAD_SLICE;
  context->thread_count = 0;
  avcodec_open2(context.get(), codec, nullptr);
  const lumvane::video_gate::AvPacketPtr packet(av_packet_alloc());
  const lumvane::video_gate::AvFramePtr frame(av_frame_alloc());
  Pass pass;
  const auto start = Clock::now();
  Clock::time_point in;
  for (std::size_t i = 0; i < clip->accessUnits.size(); ++i) {
    if (i == 0 || dueAt(i, schedule) != dueAt(i - 1, schedule)) {
      runUntilTime(scheduler, start + dueAt(i, schedule));
      in = Clock::now();
    }
    const auto& unit = clip->accessUnits[i];
    av_new_packet(packet.get(), static_cast<int>(unit.size()));
    std::memcpy(packet->data, unit.data(), unit.size());
    avcodec_send_packet(context.get(), packet.get());
    av_packet_unref(packet.get());
    while (avcodec_receive_frame(context.get(), frame.get()) == 0) {
      pass.latencies.push_back(milliseconds(Clock::now() - in));
      ++pass.pictures;
      av_frame_unref(frame.get());
    }
  }
  return pass;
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

// The station's receiving path: the gate's datagram handler, the stream, the drone video
// controller and the live player it makes. A picture's startTime() is the index of its append.
Pass throughGate(common::FakeScheduler& scheduler, Schedule schedule) {
  Pass pass;
  lumvane::video_gate::CameraStateNotifier camera;
  lumvane::video_gate::VideoGateService gate(camera);
  const common::NodeAddress node(kNode);
  if ((pass.error = gate.addStream(node, 0, kKey))) {
    return pass;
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
  if ((pass.error = init.takeResult())) {
    return pass;
  }
  auto attach = controller.addDataSource(gate.getVideoStream(node, 0).value());
  scheduler.runUntilIdle();

  const std::size_t count = pictureDatagrams->size();
  std::vector<Clock::time_point> handedIn(count);
  std::int64_t handed = 0;
  std::int64_t shown = -1;
  const common::Subscription showing =
      player->picture().listen([&](const lumvane::video_gate::PicturePtr& picture) {
        if (!picture || picture->index() < 0 ||
            static_cast<std::size_t>(picture->index()) >= count) {
          return;
        }
        const auto index = static_cast<std::size_t>(picture->index());
        shown = picture->index();
        ++pass.pictures;
        pass.newest += endsBurst(index, schedule) ? 1 : 0;
        pass.maxLag = std::max(pass.maxLag, handed - 1 - shown);
        pass.latencies.push_back(milliseconds(Clock::now() - handedIn[index]));
      });
  const auto start = Clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    runUntilTime(scheduler, start + dueAt(i, schedule));
    handedIn[i] = Clock::now();
    ++handed;
    for (const Bytes& datagram : (*pictureDatagrams)[i]) {
      if ((pass.error = gate.handleDatagram(datagram, "127.0.0.1", kDronePort))) {
        return pass;
      }
    }
  }
  scheduler.runUntil([&] { return shown + 1 >= static_cast<std::int64_t>(count); }, 500ms);
  auto stop = controller.stop();
  scheduler.runUntilIdle();
  return pass;
}

void report(benchmark::State& state, const char* name, const std::vector<double>& samples) {
  for (const double fraction : kPercentiles) {
    state.counters[std::string(name) + "_" + percentileName(fraction) + "_ms"] =
        bench::percentile(samples, fraction);
  }
}

// Passes of the clip on `schedule`, through the gate and bare, one after the other.
void latency(benchmark::State& state, Schedule schedule) {
  common::FakeScheduler scheduler;
  std::vector<double> gate;
  std::vector<double> bare;
  std::int64_t gatePictures = 0;
  std::int64_t gateNewest = 0;
  std::int64_t barePictures = 0;
  std::int64_t maxLag = 0;
  for (auto _ : state) {
    const Pass received = throughGate(scheduler, schedule);
    if (received.error) {
      state.SkipWithError(received.error->format().c_str());
      return;
    }
    gate.insert(gate.end(), received.latencies.begin(), received.latencies.end());
    gatePictures += received.pictures;
    gateNewest += received.newest;
    maxLag = std::max(maxLag, received.maxLag);
    const Pass decoded = bareDecode(scheduler, schedule);
    bare.insert(bare.end(), decoded.latencies.begin(), decoded.latencies.end());
    barePictures += decoded.pictures;
  }
  report(state, "gate", gate);
  report(state, "decode", bare);
  for (const double fraction : kPercentiles) {
    const double base = bench::percentile(bare, fraction);
    state.counters["ratio_" + percentileName(fraction)] =
        base > 0 ? bench::percentile(gate, fraction) / base : 0;
  }
  const auto passes = static_cast<double>(state.iterations());
  const auto units = static_cast<std::int64_t>(clip->accessUnits.size());
  std::int64_t bursts = 0;
  for (std::size_t i = 0; i < clip->accessUnits.size(); ++i) {
    bursts += endsBurst(i, schedule) ? 1 : 0;
  }
  state.counters["access_units"] = static_cast<double>(units);
  state.counters["gate_pictures_per_pass"] = static_cast<double>(gatePictures) / passes;
  state.counters["decode_pictures_per_pass"] = static_cast<double>(barePictures) / passes;
  if (schedule == Schedule::steady) {
    state.counters["lag_pictures_max"] = static_cast<double>(maxLag);
  }
  const std::int64_t expectedNewest = bursts * state.iterations();
  if (barePictures != units * state.iterations() || gateNewest != expectedNewest ||
      (schedule == Schedule::steady && gatePictures != expectedNewest)) {
    state.SkipWithError(("pictures out: " + std::to_string(gatePictures) + " through the gate (" +
                         std::to_string(gateNewest) + " of the " + std::to_string(expectedNewest) +
                         " newest of a burst), " + std::to_string(barePictures) +
                         " decoded bare, of " + std::to_string(units * state.iterations()) +
                         " access units in")
                            .c_str());
  }
}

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
  std::printf(
      "\nms from a picture's first datagram in to its picture out, gate / bare decoding:\n");
  for (const char* name : {kSteady, kBursts}) {
    const std::string run =
        std::string(name) + "/iterations:" + std::to_string(kPasses) + "/real_time";
    for (const double fraction : kPercentiles) {
      const std::string p = percentileName(fraction);
      const auto gate = runs.counter(run, "gate_" + p + "_ms");
      const auto bare = runs.counter(run, "decode_" + p + "_ms");
      const auto ratio = runs.counter(run, "ratio_" + p);
      if (gate && bare && ratio) {
        std::printf("  %-14s %-4s %7.2f / %7.2f  %6.2fx\n", name, p.c_str(), *gate, *bare, *ratio);
      }
    }
    const auto shown = runs.counter(run, "gate_pictures_per_pass");
    const auto units = runs.counter(run, "access_units");
    if (shown && units) {
      std::printf("  %-14s pictures out of the gate per pass: %.0f of %.0f\n", name, *shown,
                  *units);
    }
    if (const auto lag = runs.counter(run, "lag_pictures_max")) {
      std::printf("  %-14s most pictures of lag: %.0f\n", name, *lag);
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
  for (const auto& [name, schedule] :
       {std::pair<const char*, Schedule>{kSteady, Schedule::steady},
        std::pair<const char*, Schedule>{kBursts, Schedule::bursts}}) {
    benchmark::RegisterBenchmark(name, latency, schedule)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(kPasses)
        ->UseRealTime();
  }
  return bench::runBenchmarks(argc, argv, printRatios);
}
