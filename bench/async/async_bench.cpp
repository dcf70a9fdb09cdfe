// The cost of the loop-side machinery per telemetry message, each beside a direct-call baseline
// in the same run: an event to one stream listener against calling that listener, a task spawned
// and resumed once through a completer, on the test scheduler and on the production one (the Qt
// event loop); a provider wave against computing the same chain by hand. Each run checks that
// every event and resumption arrived.

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bench/support/loop_driver.h"
#include "bench/support/ratio_reporter.h"
#include "common/async/completer.h"
#include "common/async/stream.h"
#include "common/async/task.h"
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
  if (sum == 0) {
    state.SkipWithError("the listener was not called");
  }
}
BENCHMARK(directListener);

// One event to one listener, delivered on a later turn; range(0) events are drained at a time.
void oneListener(benchmark::State& state, bench::Loop loop) {
  const long long batch = state.range(0);
  bench::LoopDriver driver(loop);
  common::StreamController<int> controller;
  long long received = 0;
  const common::Subscription subscription =
      controller.stream().listen([&received](const int&) { ++received; });
  long long sent = 0;
  for (auto _ : state) {
    for (long long i = 0; i < batch; ++i) {
      controller.add(static_cast<int>(++sent));
    }
    if (!driver.runUntil([&] { return received == sent; })) {
      break;
    }
  }
  if (received != sent) {
    state.SkipWithError("events went missing");
  }
  state.SetItemsProcessed(sent);
}

// One event to four mapped listeners.
void fourMappedListeners(benchmark::State& state, bench::Loop loop) {
  bench::LoopDriver driver(loop);
  common::StreamController<int> controller;
  long long received = 0;
  std::vector<common::Subscription> subscriptions;
  for (int i = 0; i < 4; ++i) {
    subscriptions.push_back(
        controller.stream().map([](int v) { return v + 1; }).listen([&received](const int&) {
          ++received;
        }));
  }
  long long sent = 0;
  for (auto _ : state) {
    controller.add(static_cast<int>(++sent));
    if (!driver.runUntil([&] { return received == 4 * sent; })) {
      break;
    }
  }
  if (received != 4 * sent) {
    state.SkipWithError("events went missing");
  }
}

common::Task<void> awaitOnce(common::Completer<int> completer, long long* resumed) {
  const int value = co_await completer;
  *resumed += value;
}

// A task started, suspended on a completer, and resumed on a later turn once it completes;
// range(0) tasks are resumed by one drain.
void taskSpawnResume(benchmark::State& state, bench::Loop loop) {
  const long long batch = state.range(0);
  bench::LoopDriver driver(loop);
  common::TaskScope scope;
  long long resumed = 0;
  long long spawned = 0;
  for (auto _ : state) {
    for (long long i = 0; i < batch; ++i) {
      const common::Completer<int> completer;
      scope.spawn(awaitOnce(completer, &resumed));
      ++spawned;
      completer.complete(1);
    }
    if (!driver.runUntil([&] { return resumed == spawned; })) {
      break;
    }
  }
  if (resumed != spawned) {
    state.SkipWithError("tasks were not resumed");
  }
  state.SetItemsProcessed(spawned);
}

// The floor of a resumption: calling a function through std::function.
void directResume(benchmark::State& state) {
  long long resumed = 0;
  const std::function<void(int)> resume = [&resumed](int value) { resumed += value; };
  for (auto _ : state) {
    resume(1);
  }
  benchmark::DoNotOptimize(resumed);
  if (resumed == 0) {
    state.SkipWithError("nothing was resumed");
  }
}
BENCHMARK(directResume);

// The floor of one item per turn on the production scheduler: a turn of the Qt loop with nothing
// posted, and one that also delivers a bare posted Qt event (its wake-up and the event's dispatch).
class CountingReceiver final : public QObject {
 public:
  bool event(QEvent* event) override {
    if (event->type() != QEvent::User) {
      return QObject::event(event);
    }
    ++received;
    return true;
  }
  long long received = 0;
};

void emptyTurn(benchmark::State& state) {
  long long turns = 0;
  for (auto _ : state) {
    QCoreApplication::processEvents();
    ++turns;
  }
  if (turns == 0) {
    state.SkipWithError("the loop did not turn");
  }
}
BENCHMARK(emptyTurn);

void qtPostedEvent(benchmark::State& state) {
  CountingReceiver receiver;
  long long sent = 0;
  for (auto _ : state) {
    QCoreApplication::postEvent(&receiver, std::make_unique<QEvent>(QEvent::User).release());
    ++sent;
    QCoreApplication::processEvents();
  }
  if (receiver.received != sent) {
    state.SkipWithError("posted events went missing");
  }
}
BENCHMARK(qtPostedEvent);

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
  long long waves = 0;
  int last = 0;
  const common::Subscription subscription =
      container.listen(joined, [&](const int&, const int& next) {
        ++waves;
        last = next;
      });
  Source& notifier = container.notifier(source);
  int value = 0;
  for (auto _ : state) {
    notifier.set(++value);
  }
  if (waves != value || last != value * 3 + 7) {
    state.SkipWithError("a wave did not reach the listener");
  }
}
BENCHMARK(providerWave);

constexpr bench::Loop kLoops[] = {bench::Loop::virtualTime, bench::Loop::production};

void registerAll() {
  for (const bench::Loop loop : kLoops) {
    const std::string suffix = std::string("/") + bench::nameOf(loop);
    benchmark::RegisterBenchmark(("oneListener" + suffix).c_str(), oneListener, loop)
        ->Arg(1)
        ->Arg(64);
    benchmark::RegisterBenchmark(("fourMappedListeners" + suffix).c_str(), fourMappedListeners,
                                 loop);
    benchmark::RegisterBenchmark(("taskSpawnResume" + suffix).c_str(), taskSpawnResume, loop)
        ->Arg(1)
        ->Arg(64);
  }
}

// Each mechanism's time as a multiple of its baseline, and per item.
void printRatios(const bench::RatioReporter& runs) {
  std::printf("\nmechanism / direct baseline (time):\n");
  for (const bench::Loop loop : kLoops) {
    const std::string suffix = std::string("/") + bench::nameOf(loop);
    runs.printRatio("oneListener" + suffix, "oneListener" + suffix + "/1", "directListener");
    runs.printRatio("fourMappedListeners" + suffix, "fourMappedListeners" + suffix,
                    "directListener");
    runs.printRatio("taskSpawnResume" + suffix, "taskSpawnResume" + suffix + "/1", "directResume");
  }
  runs.printRatio("providerWave", "providerWave", "directChain");
  std::printf("\none item per turn / a bare posted Qt event per turn (time):\n");
  for (const std::string name : {"oneListener", "taskSpawnResume"}) {
    runs.printRatio(name + "/qt/1", name + "/qt/1", "qtPostedEvent");
  }
  runs.printRatio("qtPostedEvent", "qtPostedEvent", "emptyTurn");
  std::printf("\nper item, drained one and 64 at a time:\n");
  for (const bench::Loop loop : kLoops) {
    for (const std::string name : {"oneListener", "taskSpawnResume"}) {
      for (const int batch : {1, 64}) {
        const std::string full = name + "/" + bench::nameOf(loop) + "/" + std::to_string(batch);
        if (const auto time = runs.time(full)) {
          std::printf("  %-44s %8.3f us\n", full.c_str(), *time / 1000.0 / batch);
        }
      }
    }
  }
  // The 0.1 us is the machinery's share of an item that the run queue drains among others: on the
  // production scheduler the queue wakes the loop with one Qt event per batch, not per item. One
  // item at a time pays a whole turn of the Qt loop for its wake-up (the bare posted event above,
  // some microseconds), which no code of ours can take below, so the goal holds for batches of 64.
  std::printf("\nper item in a batch of 64 on the production scheduler:\n");
  for (const std::string name : {"oneListener", "taskSpawnResume"}) {
    const auto time = runs.time(name + "/qt/64");
    runs.goals().check(name + "/qt/64, per item",
                       time ? std::optional<double>(*time / 1000.0 / 64) : std::nullopt,
                       bench::Bound::atMost, 0.1, " us");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const QCoreApplication app(argc, argv);
  registerAll();
  return bench::runBenchmarks(argc, argv, printRatios);
}
