/*
 * Drives ProviderContainer through small graphs of providers and checks what is rebuilt, who is
 * notified in which order, and what is torn down. The provider definitions are shared by the
 * tests, while their state lives in each container. Builds and dispose callbacks write to the
 * globals `builds` and `trace`, which the fixture clears before each test. A test first reads or
 * listens to a provider so that it gets built, then changes a notifier and compares counts, trace
 * and listener output. The pointers `feed` and `gate` must be set before the first read of the
 * provider that dereferences them.
 */
#include "common/state/provider_container.h"

#include <gtest/gtest.h>

#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "common/async/fake_scheduler.h"

namespace common {
namespace {

using namespace std::chrono_literals;

// How often each provider was built, and what the builds saw.
std::map<std::string, int> builds;
std::vector<std::string> trace;

template <typename T>
class ValueNotifier : public Notifier<T> {
 public:
  T build() override {
    // The source, flag and other notifiers share this one key, so tests count the computed
    // providers, which have keys of their own.
    ++builds["value"];
    return T{};
  }
  // Opens setState() to the tests. The `this->` is required because the base class depends on T
  // and the name would not be found in it otherwise.
  void set(T value) { this->setState(std::move(value)); }
};

// A diamond: source -> doubled, squared -> sum.
const NotifierProvider<ValueNotifier<int>> sourceProvider;
const Provider<int> doubledProvider([](Ref& ref) {
  ++builds["doubled"];
  return ref.watch(sourceProvider) * 2;
});
const Provider<int> squaredProvider([](Ref& ref) {
  ++builds["squared"];
  const int value = ref.watch(sourceProvider);
  return value * value;
});
// Records the pair of inputs each build sees. If sum ran between its two inputs after the source
// went to 3, the trace would hold a mixed pair such as "6+0".
const Provider<std::string> sumProvider([](Ref& ref) {
  ++builds["sum"];
  const int doubled = ref.watch(doubledProvider);
  const int squared = ref.watch(squaredProvider);
  trace.push_back(std::to_string(doubled) + "+" + std::to_string(squared));
  return std::to_string(doubled + squared);
});

// A provider whose dependencies change with a flag.
const NotifierProvider<ValueNotifier<bool>> flagProvider;
const NotifierProvider<ValueNotifier<int>> otherProvider;
// The other provider is watched only while the flag is true, so the set of dependencies differs
// from one build to the next.
const Provider<int> dynamicProvider([](Ref& ref) {
  ++builds["dynamic"];
  return ref.watch(flagProvider) ? ref.watch(otherProvider) : -1;
});

// Parity of the source: equal results must not notify.
const Provider<bool> evenProvider([](Ref& ref) {
  ++builds["even"];
  return ref.watch(sourceProvider) % 2 == 0;
});
const Provider<int> evenWatcherProvider([](Ref& ref) {
  ++builds["evenWatcher"];
  return ref.watch(evenProvider) ? 1 : 0;
});
// Depends on the tens of the source alone: 0 and 7 both select 0, while 12 selects 1.
const Provider<int> selectProvider([](Ref& ref) {
  ++builds["select"];
  return ref.select(sourceProvider, [](int v) { return v / 10; });
});

// Has no equality operator, so two items with the same field cannot be compared and a set to the
// same value still counts as a change.
struct Item {
  int field = 0;
};

class ItemNotifier : public Notifier<Item> {
 public:
  Item build() override { return {}; }
  void set(int field) { setState(Item{field}); }
};
const NotifierProvider<ItemNotifier> recordProvider;

class StateTest : public testing::Test {
 protected:
  void SetUp() override {
    builds.clear();
    trace.clear();
  }

  // Declared before the container so that it is destroyed after it: tearing down providers can
  // still cancel timers on a living scheduler.
  FakeScheduler scheduler_;
  ProviderContainer container_;
};

TEST_F(StateTest, DiamondRebuildsEachNodeOnceAndNotifiesOnceWithoutGlitch) {
  std::vector<std::string> heard;
  const Subscription subscription =
      container_.listen(sumProvider, [&](const std::string& previous, const std::string& next) {
        heard.push_back(previous + "->" + next);
      });
  EXPECT_EQ(container_.read(sumProvider), "0");
  // Drops the counts of the first build, so the map below holds the wave alone. The source is
  // absent from it because set() changes the state without running build() again.
  builds.clear();

  container_.notifier(sourceProvider).set(3);
  EXPECT_EQ(builds, (std::map<std::string, int>{{"doubled", 1}, {"squared", 1}, {"sum", 1}}));
  // The first entry is from the initial build, the second from the wave: 3 gives 6 and 9, both up
  // to date before sum runs once.
  EXPECT_EQ(trace, (std::vector<std::string>{"0+0", "6+9"}));
  EXPECT_EQ(heard, std::vector<std::string>{"0->15"});
  EXPECT_EQ(container_.read(sumProvider), "15");
}

TEST_F(StateTest, ProvidersAreLazyAndKeptUntilDispose) {
  EXPECT_TRUE(builds.empty());
  EXPECT_EQ(container_.read(doubledProvider), 0);
  EXPECT_EQ(container_.read(doubledProvider), 0);
  EXPECT_EQ(builds["doubled"], 1);
  EXPECT_EQ(builds.count("sum"), 0U);
}

TEST_F(StateTest, DependencyNotWatchedInTheLatestBuildIsDropped) {
  EXPECT_EQ(container_.read(dynamicProvider), -1);
  container_.notifier(flagProvider).set(true);
  container_.notifier(otherProvider).set(5);
  EXPECT_EQ(container_.read(dynamicProvider), 5);
  // The first read, the flag and the other value make one build each. Nothing reads between the
  // two sets, so a rebuild that waited for a read would merge them and leave 2.
  EXPECT_EQ(builds["dynamic"], 3);

  container_.notifier(flagProvider).set(false);
  EXPECT_EQ(builds["dynamic"], 4);
  // The build for the false flag returned -1 without watching the other provider, so this change
  // has nobody left to rebuild.
  container_.notifier(otherProvider).set(6);
  EXPECT_EQ(builds["dynamic"], 4) << "rebuilt by a dependency it no longer watches";
}

TEST_F(StateTest, ListenFiresOnLaterChangesOnlyUntilClosed) {
  std::vector<std::string> heard;
  // Set before listening: the listener must not be told of the state it starts from, only of the
  // step from 1 to 2.
  container_.notifier(sourceProvider).set(1);
  Subscription subscription =
      container_.listen(sourceProvider, [&](const int& previous, const int& next) {
        heard.push_back(std::to_string(previous) + "->" + std::to_string(next));
      });
  EXPECT_TRUE(heard.empty());
  container_.notifier(sourceProvider).set(2);
  subscription.close();
  container_.notifier(sourceProvider).set(3);
  EXPECT_EQ(heard, std::vector<std::string>{"1->2"});
}

TEST_F(StateTest, EqualComputedResultStopsPropagation) {
  int heard = 0;
  const Subscription subscription =
      container_.listen(evenProvider, [&](const bool&, const bool&) { ++heard; });
  EXPECT_EQ(container_.read(evenWatcherProvider), 1);
  container_.notifier(sourceProvider).set(2);
  container_.notifier(sourceProvider).set(4);
  // Even is rebuilt for 0, 2 and 4 and returns true each time, so neither its watcher nor its
  // listener hears of it. Only 5 turns the result to false and lets the change through.
  EXPECT_EQ(builds["even"], 3);
  EXPECT_EQ(builds["evenWatcher"], 1);
  EXPECT_EQ(heard, 0);
  container_.notifier(sourceProvider).set(5);
  EXPECT_EQ(builds["evenWatcher"], 2);
  EXPECT_EQ(heard, 1);
}

TEST_F(StateTest, SelectRebuildsOnlyWhenTheSelectedPartChanges) {
  EXPECT_EQ(container_.read(selectProvider), 0);
  container_.notifier(sourceProvider).set(7);
  EXPECT_EQ(builds["select"], 1);
  container_.notifier(sourceProvider).set(12);
  EXPECT_EQ(builds["select"], 2);
  EXPECT_EQ(container_.read(selectProvider), 1);
}

TEST_F(StateTest, NotifierOfScalarNotifiesOnDifferenceOfRecordOnEverySet) {
  int scalar = 0;
  int record = 0;
  const Subscription a =
      container_.listen(sourceProvider, [&](const int&, const int&) { ++scalar; });
  const Subscription b =
      container_.listen(recordProvider, [&](const Item&, const Item&) { ++record; });
  // Both get the value 4 twice. The int changes from 0 to 4 and then stays equal, so it notifies
  // once; the record notifies both times.
  for (int i = 0; i < 2; ++i) {
    container_.notifier(sourceProvider).set(4);
    container_.notifier(recordProvider).set(4);
  }
  EXPECT_EQ(scalar, 1);
  EXPECT_EQ(record, 2);
  EXPECT_EQ(container_.notifier(recordProvider).state().field, 4);
}

// A set made inside a listener changes the notifier's own state at once, but the container
// publishes it only after the running wave has reached all its listeners. That is why the second
// listener still reads 0 for the other provider although its notifier already says 2, and "other
// 2" comes last.
TEST_F(StateTest, ChangesMadeDuringAWaveQueueBehindItsListeners) {
  std::vector<std::string> order;
  const Subscription first = container_.listen(sourceProvider, [&](const int&, const int& next) {
    order.push_back("source " + std::to_string(next));
    container_.notifier(otherProvider).set(next + 1);
    order.push_back("other set, now " + std::to_string(container_.notifier(otherProvider).state()));
  });
  const Subscription second = container_.listen(doubledProvider, [&](const int&, const int& next) {
    order.push_back("doubled " + std::to_string(next) + " other " +
                    std::to_string(container_.read(otherProvider)));
  });
  const Subscription third = container_.listen(otherProvider, [&](const int&, const int& next) {
    order.push_back("other " + std::to_string(next));
  });
  container_.notifier(sourceProvider).set(1);
  EXPECT_EQ(order, (std::vector<std::string>{"source 1", "other set, now 2", "doubled 2 other 0",
                                             "other 2"}));
}

// Listens to the source for as long as its current build lasts; rebuilt by the flag.
const Provider<int> sourceListenerProvider([](Ref& ref) {
  const bool flag = ref.watch(flagProvider);
  // The flag is captured by value because the callback runs after the build has returned; it also
  // marks which build's listener is speaking.
  ref.listen(sourceProvider, [flag](const int& previous, const int& next) {
    trace.push_back(std::string(flag ? "on " : "off ") + std::to_string(previous) + "->" +
                    std::to_string(next));
  });
  return 0;
});

TEST_F(StateTest, ListenInsideABuildEndsWithThatBuild) {
  EXPECT_EQ(container_.read(sourceListenerProvider), 0);
  container_.notifier(sourceProvider).set(1);
  container_.notifier(flagProvider).set(true);
  container_.notifier(sourceProvider).set(2);
  // Had the first build's listener outlived the rebuild, the step from 1 to 2 would also appear as
  // "off 1->2".
  EXPECT_EQ(trace, (std::vector<std::string>{"off 0->1", "on 1->2"}));
}

// A stream provider over a controller the test drives, rebuilt when the flag changes.
StreamController<int>* feed = nullptr;
const StreamProvider<int> feedProvider([](Ref& ref) {
  ++builds["feed"];
  // The flag does not affect the stream; watching it gives the test a way to force a rebuild and
  // labels the trace lines with the build they belong to.
  const bool flag = ref.watch(flagProvider);
  ref.onDispose([flag] { trace.push_back(std::string("disposed ") + (flag ? "on" : "off")); });
  trace.push_back(std::string("built ") + (flag ? "on" : "off"));
  return feed->stream();
});
const Provider<int> feedWatcherProvider([](Ref& ref) {
  ++builds["feedWatcher"];
  return ref.watch(feedProvider).valueOrNull().value_or(-1);
});

// Kinds are printed as numbers: 0 is loading, 1 data, 2 error. The number after the colon is the
// value held, which survives both the error and the reload. The second 5 is reported as well,
// since stream events are not compared with the one before.
TEST_F(StateTest, StreamProviderNotifiesEveryEventKeepsValuesAndRebuildsCleanly) {
  StreamController<int> controller;
  feed = &controller;
  std::vector<std::string> kinds;
  const Subscription subscription =
      container_.listen(feedProvider, [&](const AsyncValue<int>&, const AsyncValue<int>& next) {
        const auto value = next.valueOrNull();
        kinds.push_back(std::to_string(static_cast<int>(next.kind())) + ":" +
                        (value ? std::to_string(*value) : "-"));
      });
  EXPECT_TRUE(container_.read(feedProvider).isLoading());
  controller.add(5);
  controller.add(5);
  controller.addError(InternalError::create("link"));
  scheduler_.runUntilIdle();
  EXPECT_EQ(container_.read(feedWatcherProvider), 5);

  container_.notifier(flagProvider).set(true);
  controller.add(6);
  scheduler_.runUntilIdle();
  EXPECT_EQ(kinds, (std::vector<std::string>{"1:5", "1:5", "2:5", "0:5", "1:6"}));
  EXPECT_EQ(trace, (std::vector<std::string>{"built off", "disposed off", "built on"}));
  // One build for the first read, one when the rebuilt feed goes back to loading with 5 kept, and
  // one for the 6.
  EXPECT_EQ(builds["feedWatcher"], 3);
  feed = nullptr;
}

// Emits its build count every 500 ms.
const StreamProvider<int> tickProvider([](Ref& ref, StreamEmitter<int> emitter) {
  // The dispose callback shares ownership of the timer, which keeps it reachable after this
  // function returns and lets the container cancel it. The count lives in the tick closure, so
  // each build starts again from 1.
  auto timer = std::make_shared<Timer>(
      Scheduler::current().every(500ms, [emitter, count = 0]() mutable { emitter.add(++count); }));
  ref.onDispose([timer] { timer->cancel(); });
});

TEST_F(StateTest, EmitterStreamProviderStopsWithTheContainer) {
  EXPECT_TRUE(container_.read(tickProvider).isLoading());
  scheduler_.advance(1s);
  // One second holds two periods of 500 ms, so the last value emitted is 2.
  EXPECT_EQ(container_.read(tickProvider).dataOnly(), 2);
  container_.dispose();
  EXPECT_EQ(scheduler_.pendingTimers(), 0U);
}

// Built asynchronously from the source; rebuilt when it changes.
Completer<Result<int>>* gate = nullptr;
class LoaderNotifier : public AsyncNotifier<int> {
 public:
  Task<Result<int>> build() override {
    const int offset = ref().watch(sourceProvider);
    // Copied before the coroutine suspends: pointing `gate` at another completer later does not
    // change what this build waits for. The copy shares its result with the test's completer.
    const Completer<Result<int>> awaited = *gate;
    Result<int> loaded = co_await awaited;
    if (!loaded.ok()) {
      co_return loaded;
    }
    co_return loaded.value() + offset;
  }
};
const NotifierProvider<LoaderNotifier> loaderProvider;

// The source change starts a second build while the first still waits. The 99 of the first is then
// discarded, and the second gives 10 + 1 = 11. The reload that follows keeps 11 readable while it
// loads and after it fails.
TEST_F(StateTest, AsyncNotifierLoadsCancelsStaleBuildsAndKeepsItsValue) {
  Completer<Result<int>> first;
  Completer<Result<int>> second;
  Completer<Result<int>> third;
  gate = &first;
  EXPECT_TRUE(container_.read(loaderProvider).isLoading());
  gate = &second;
  container_.notifier(sourceProvider).set(1);
  first.complete(Result<int>(99));
  second.complete(Result<int>(10));
  scheduler_.runUntilIdle();
  EXPECT_EQ(container_.read(loaderProvider).dataOnly(), 11);

  gate = &third;
  container_.notifier(sourceProvider).set(2);
  const AsyncValue<int> reloading = container_.read(loaderProvider);
  EXPECT_TRUE(reloading.isLoading());
  EXPECT_EQ(reloading.valueOrNull(), 11);
  third.complete(Result<int>(InternalError::create("gone")));
  scheduler_.runUntilIdle();
  const AsyncValue<int> failed = container_.read(loaderProvider);
  EXPECT_TRUE(failed.hasError());
  EXPECT_EQ(failed.valueOrNull(), 11);

  container_.notifier(loaderProvider).setData(3);
  EXPECT_EQ(container_.read(loaderProvider).dataOnly(), 3);
  gate = nullptr;
}

// An adaptor over a holder chosen by the flag.
Observable<std::string> holderA{"a"};
Observable<std::string> holderB{"b", NotifyPolicy::always};
const ObservableProvider<std::string> holderProvider([](Ref& ref) {
  return ref.watch(flagProvider) ? &holderB : &holderA;
});
const Provider<std::string> holderWatcherProvider([](Ref& ref) {
  ++builds["holderWatcher"];
  return ref.watch(holderProvider) + "!";
});

TEST_F(StateTest, AdaptorFollowsItsHolderAndNotifiesOnEveryNotification) {
  EXPECT_EQ(container_.read(holderWatcherProvider), "a!");
  holderA.set("a2");
  EXPECT_EQ(container_.read(holderWatcherProvider), "a2!");
  container_.notifier(flagProvider).set(true);
  EXPECT_EQ(container_.read(holderWatcherProvider), "b!");
  holderA.set("ignored");
  // Sets the value it already has. This holder notifies always, so the watcher is built a fourth
  // time, after "a", "a2" and the switch to "b"; the change to the first holder just before adds
  // nothing.
  holderB.set("b");
  EXPECT_EQ(builds["holderWatcher"], 4);
  EXPECT_EQ(holderA.listenerCount(), 0U);
  container_.dispose();
  EXPECT_EQ(holderB.listenerCount(), 0U);
  // The holder outlives the test, so its first value is put back for a repeated run in the same
  // process.
  holderA.set("a");
}

// Disposal order and onDispose before the next build.
const Provider<int> baseProvider([](Ref& ref) {
  ref.onDispose([] { trace.emplace_back("base"); });
  return 1;
});
const Provider<int> middleProvider([](Ref& ref) {
  ref.onDispose([] { trace.emplace_back("middle"); });
  return ref.watch(baseProvider) + 1;
});
const Provider<int> topProvider([](Ref& ref) {
  const int source = ref.watch(sourceProvider);
  // Captures the source value of this build, so the trace shows which build is being disposed:
  // "top 0" has to come before "build top 1".
  ref.onDispose([source] { trace.push_back("top " + std::to_string(source)); });
  trace.push_back("build top " + std::to_string(source));
  return ref.watch(middleProvider) + source;
});

TEST_F(StateTest, OnDisposeRunsBeforeTheNextBuildAndDependentsAreDisposedFirst) {
  EXPECT_EQ(container_.read(baseProvider), 1);
  EXPECT_EQ(container_.read(topProvider), 2);
  container_.notifier(sourceProvider).set(1);
  // A weak reference does not keep the notifier alive, so its expiry after dispose() shows that
  // the container released it.
  const std::weak_ptr<const void> notifierLife = container_.notifier(sourceProvider).lifetime();
  container_.dispose();
  EXPECT_TRUE(notifierLife.expired());
  EXPECT_EQ(trace, (std::vector<std::string>{"build top 0", "top 0", "build top 1", "top 1",
                                             "middle", "base"}));
}

// Builds that throw when the source is 13: an AsyncValue state takes the exception as an error.
const StreamProvider<int> fragileFeedProvider([](Ref& ref) {
  if (ref.watch(sourceProvider) == 13) {
    throw std::out_of_range("unlucky feed");
  }
  return Stream<int>();
});

Task<Result<int>> loadedAt(int value) { co_return value; }

class FragileLoader : public AsyncNotifier<int> {
 public:
  // Not a coroutine, so the exception leaves build() itself instead of travelling inside the
  // returned task.
  Task<Result<int>> build() override {
    const int source = ref().watch(sourceProvider);
    if (source == 13) {
      throw std::out_of_range("unlucky loader");
    }
    return loadedAt(source);
  }
};
const NotifierProvider<FragileLoader> fragileLoaderProvider;

// The error is checked first because it may carry a kept value, with -1 standing for none.
// dataOnly() is dereferenced only when the value is neither error nor loading.
std::string describe(const AsyncValue<int>& value) {
  if (value.hasError()) {
    return "error " + value.error()->internalMessage() + " keeping " +
           std::to_string(value.valueOrNull().value_or(-1));
  }
  return value.isLoading() ? "loading" : "data " + std::to_string(*value.dataOnly());
}

TEST_F(StateTest, ThrowingBuildOfAnAsyncStateIsAnErrorAndTheContainerGoesOn) {
  std::vector<std::string> heard;
  const Subscription feedHeard = container_.listen(
      fragileFeedProvider, [&](const AsyncValue<int>&, const AsyncValue<int>& next) {
        heard.push_back(describe(next));
      });
  const Subscription loaderHeard = container_.listen(
      fragileLoaderProvider, [&](const AsyncValue<int>&, const AsyncValue<int>& next) {
        heard.push_back(describe(next));
      });
  // No scheduler run is needed: the task has already finished when build() returns, so the state
  // is data at once and the listener hears no loading step.
  EXPECT_EQ(describe(container_.read(fragileLoaderProvider)), "data 0");

  container_.notifier(sourceProvider).set(13);
  // Both providers recover on the next build: the feed goes back to loading on its new, silent
  // stream, and the loader goes straight to 14.
  container_.notifier(sourceProvider).set(14);
  EXPECT_EQ(container_.read(doubledProvider), 28);
  EXPECT_EQ(heard, (std::vector<std::string>{"error Internal error. unlucky feed keeping -1",
                                             "error Internal error. unlucky loader keeping 0",
                                             "loading", "data 14"}));
  container_.dispose();
}

TEST_F(StateTest, ListenerThatThrowsEndsOnlyItsOwnWave) {
  Subscription throwing = container_.listen(
      sourceProvider, [](const int&, const int&) { throw std::runtime_error("listener"); });
  std::vector<int> doubled;
  const Subscription watcher = container_.listen(
      doubledProvider, [&](const int&, const int& next) { doubled.push_back(next); });
  EXPECT_EQ(container_.read(doubledProvider), 0);

  // The exception reaches the caller of set(), and the listener on doubled, later in the same
  // wave, never hears the 2. The next set starts a fresh wave and delivers 4.
  EXPECT_THROW(container_.notifier(sourceProvider).set(1), std::runtime_error);
  throwing.close();
  container_.notifier(sourceProvider).set(2);
  EXPECT_EQ(container_.read(doubledProvider), 4);
  EXPECT_EQ(doubled, std::vector<int>{4}) << "the throwing wave's later listeners are dropped";
  container_.dispose();
}

// Reached by its users' builds without being watched; says when it is destroyed.
class GaugeNotifier : public Notifier<int> {
 public:
  GaugeNotifier() = default;
  // Without copies, one gauge can write only one "gauge gone" line.
  GaugeNotifier(const GaugeNotifier&) = delete;
  GaugeNotifier& operator=(const GaugeNotifier&) = delete;
  ~GaugeNotifier() override { trace.emplace_back("gauge gone"); }
  int build() override { return 5; }
};
const NotifierProvider<GaugeNotifier> gaugeProvider;

// Each reaches the gauge one way in its build, and again when it is disposed.
const Provider<int> gaugeReaderProvider([](Ref& ref) {
  const int value = ref.read(gaugeProvider);
  ref.onDispose([&ref] { trace.push_back("read " + std::to_string(ref.read(gaugeProvider))); });
  return value;
});
const Provider<int> gaugeHolderProvider([](Ref& ref) {
  // Keeps a plain reference to the notifier for the dispose callback, which is valid only if the
  // gauge is destroyed after this provider.
  GaugeNotifier& gauge = ref.notifier(gaugeProvider);
  ref.onDispose([&gauge] { trace.push_back("held " + std::to_string(gauge.state())); });
  return 0;
});
const Provider<int> gaugeListenerProvider([](Ref& ref) {
  // The callback is empty because only the link made by listening matters here.
  ref.listen(gaugeProvider, [](const int&, const int&) {});
  ref.onDispose([&ref] { trace.push_back("listened " + std::to_string(ref.read(gaugeProvider))); });
  return 0;
});

TEST_F(StateTest, ProviderReachedInABuildIsDisposedAfterIt) {
  const std::vector<std::pair<const Provider<int>*, std::string>> users{
      {&gaugeHolderProvider, "held 5"},
      {&gaugeReaderProvider, "read 5"},
      {&gaugeListenerProvider, "listened 5"}};
  for (const auto& [user, seen] : users) {
    trace.clear();
    {
      // A container of its own for each user, destroyed at the closing brace, so the whole
      // teardown is in the trace before the comparison.
      ProviderContainer container;
      static_cast<void>(container.read(*user));
    }
    EXPECT_EQ(trace, (std::vector<std::string>{seen, "gauge gone"}));
  }
}

}  // namespace

// A const at namespace scope needs extern to be declared ahead of its definition. Each lambda
// names the other provider but runs only on a read, when both exist.
extern const Provider<int> cycleBProvider;
const Provider<int> cycleAProvider([](Ref& ref) { return ref.watch(cycleBProvider) + 1; });
const Provider<int> cycleBProvider([](Ref& ref) { return ref.watch(cycleAProvider) + 1; });

namespace {

using StateDeathTest = StateTest;

class SevenNotifier : public ValueNotifier<int> {
 public:
  int build() override { return 7; }
};
// Has the same type as the source provider it replaces; only the factory differs, creating the
// subclass that starts at 7.
const NotifierProvider<ValueNotifier<int>> sevenSourceProvider([] {
  return std::make_unique<SevenNotifier>();
});

TEST_F(StateTest, OverridesReplaceABuildOrAValueAndDependentsFollowThem) {
  container_.overrideWith(sourceProvider, sevenSourceProvider);
  container_.overrideWithValue(squaredProvider, 100);
  // The dependents keep their own builds and watch the overridden providers.
  EXPECT_EQ(container_.read(sumProvider), "114");
  EXPECT_EQ(builds.count("squared"), 0U);

  std::vector<std::string> heard;
  const Subscription subscription = container_.listen(
      doubledProvider, [&](const int&, const int& next) { heard.push_back(std::to_string(next)); });
  container_.notifier(sourceProvider).set(8);
  EXPECT_EQ(heard, std::vector<std::string>{"16"});
  EXPECT_EQ(container_.read(sumProvider), "116");

  // Another container is untouched by them.
  ProviderContainer plain;
  EXPECT_EQ(plain.read(sumProvider), "0");
}

// GoogleTest runs suites named with the ending DeathTest ahead of the others, hence the alias of
// the fixture. The threadsafe style starts the test binary again for each death check instead of
// only forking, which matters as one statement creates a thread.
TEST_F(StateDeathTest, CycleAndForeignThreadAbort) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(static_cast<void>(container_.read(cycleAProvider)), "dependency cycle");
  EXPECT_DEATH(
      {
        std::thread other([this] { static_cast<void>(container_.read(doubledProvider)); });
        other.join();
      },
      "off the event loop");
  // Builds the provider first, because an override is accepted only before that.
  static_cast<void>(container_.read(doubledProvider));
  EXPECT_DEATH(container_.overrideWithValue(doubledProvider, 1), "overridden after its first use");
}

// The return type is spelled out because a lambda that only throws would be deduced to return
// void.
const Provider<int> throwingComputedProvider([](Ref&) -> int {
  throw std::out_of_range("computed index");
});
class ThrowingNotifier : public Notifier<int> {
 public:
  int build() override { throw std::out_of_range("notifier index"); }
};
const NotifierProvider<ThrowingNotifier> throwingNotifierProvider;

// A plain int has no error state to hold the exception, unlike the AsyncValue providers above, so
// the process ends and prints the exception's text.
TEST_F(StateDeathTest, ThrowingBuildOfAPlainStateEndsTheProcessWithItsText) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  EXPECT_DEATH(static_cast<void>(container_.read(throwingComputedProvider)),
               "misuse: a provider's build threw: computed index");
  EXPECT_DEATH(static_cast<void>(container_.read(throwingNotifierProvider)),
               "misuse: a provider's build threw: notifier index");
}

}  // namespace
}  // namespace common
