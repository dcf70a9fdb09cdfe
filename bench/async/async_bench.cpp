// The cost of the loop-side machinery per telemetry message, each beside a direct-call baseline
// in the same run: stream delivery against calling the listener, a provider wave against
// computing the same chain by hand.

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <cstdio>
#include <functional>
#include <utility>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "common/async/fake_scheduler.h"
#include "common/async/stream.h"
#include "common/state/provider_container.h"

namespace {

void directListener(benchmark::State& state) {
  long long sum = 0;
  const std::function<void(const int&)> listener = [&sum](const int& value) { sum += value; };
  int value = 0;
  for (auto _ : state) {
    listener(++value);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(directListener);

// One event to four listeners, delivered on the next drain.
void streamDelivery(benchmark::State& state) {
  common::FakeScheduler scheduler;
  common::StreamController<int> controller;
  long long sum = 0;
  std::vector<common::Subscription> subscriptions;
  for (int i = 0; i < 4; ++i) {
    subscriptions.push_back(
        controller.stream().map([](int v) { return v + 1; }).listen([&sum](const int& v) {
          sum += v;
        }));
  }
  int value = 0;
  for (auto _ : state) {
    controller.add(++value);
    scheduler.runUntilIdle();
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(streamDelivery);

class Source : public common::Notifier<int> {
 public:
  int build() override { return 0; }
  void set(int value) { setState(value); }
};
const common::NotifierProvider<Source> source;
const common::Provider<int> left([](common::Ref& ref) { return ref.watch(source) * 2; });
const common::Provider<int> right([](common::Ref& ref) { return ref.watch(source) + 7; });
const common::Provider<int> joined([](common::Ref& ref) {
  return ref.watch(left) + ref.watch(right);
});

void directChain(benchmark::State& state) {
  int value = 0;
  int result = 0;
  const std::function<int(int)> leftOf = [](int v) { return v * 2; };
  const std::function<int(int)> rightOf = [](int v) { return v + 7; };
  for (auto _ : state) {
    ++value;
    result = leftOf(value) + rightOf(value);
    benchmark::DoNotOptimize(result);
  }
}
BENCHMARK(directChain);

// A diamond of three computed providers and one listener, rebuilt by one set.
void providerWave(benchmark::State& state) {
  common::ProviderContainer container;
  long long sum = 0;
  const common::Subscription subscription =
      container.listen(joined, [&sum](const int&, const int& next) { sum += next; });
  Source& notifier = container.notifier(source);
  int value = 0;
  for (auto _ : state) {
    notifier.set(++value);
  }
  benchmark::DoNotOptimize(sum);
}
BENCHMARK(providerWave);

// Each mechanism's time as a multiple of its baseline.
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nmechanism / direct baseline:\n");
  for (const auto& [measured, baseline] :
       {std::pair{"streamDelivery", "directListener"}, std::pair{"providerWave", "directChain"}}) {
    const auto a = runs.time(measured);
    const auto b = runs.time(baseline);
    if (a && b && *b > 0) {
      std::printf("  %-16s %8.1fx  (%.0f per second)\n", measured, *a / *b,
                  *a > 0 ? 1e9 / *a : 0.0);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter(printRatios);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
