#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

#include "common/async/completer.h"
#include "common/async/task.h"
#include "common/lifetime/owner_token.h"
#include "common/lifetime/scope_exit.h"
#include "lumvane/terrain/terrain_types.h"

namespace lumvane {

// What the elevation and map tile caches share: prefetching a list of tiles in batches, and one
// download per tile that every later asker shares. A fetch yields a `Value` that converts to true
// when the tile ended available. A member of its cache: the cache's tasks check owner() after
// each wait, since they may resume after the cache went. Loop thread only.
template <typename Key, typename Value, typename Hash = std::hash<Key>>
class TileCacheCore {
 public:
  // Fetches every request, a batch of `batchSize` at once, and reports progress after each batch.
  // The token is read before each batch, and after the last one when `readAfterLast`. Gives
  // `Result{total, fetched, cancelled}`; a cache that goes meanwhile ends it as cancelled.
  template <typename Result, typename Request>
  common::Task<Result> prefetch(std::vector<Request> requests, std::size_t batchSize,
                                bool readAfterLast, CancellationTokenPtr token,
                                PrefetchProgress progress,
                                std::function<common::Task<Value>(const Request&)> fetch) {
    const common::OwnerToken::Watch cache = lifetime_.watch();
    const auto total = static_cast<std::int64_t>(requests.size());
    std::int64_t fetched = 0;
    if (requests.empty()) {
      if (progress) {
        progress(0, 0);
      }
      co_return Result();
    }
    const auto cancelled = [&token] { return token && token->isCancelled(); };
    for (std::size_t start = 0; start < requests.size(); start += batchSize) {
      if (cancelled() || !cache.alive()) {
        co_return Result{total, fetched, true};
      }
      const std::size_t end = std::min(start + batchSize, requests.size());
      std::vector<common::Task<Value>> batch;
      batch.reserve(end - start);
      for (std::size_t i = start; i < end; ++i) {
        batch.push_back(fetch(requests[i]));
      }
      for (auto& pending : batch) {
        const Value value = co_await pending;
        if (value) {
          ++fetched;
        }
      }
      if (progress) {
        progress(fetched, total);
      }
    }
    if (readAfterLast && cancelled()) {
      co_return Result{total, fetched, true};
    }
    co_return Result{total, fetched, false};
  }

  // The outcome of the download of `key` in flight, if there is one.
  [[nodiscard]] std::optional<common::Completer<Value>> inFlight(const Key& key) const {
    const auto found = inFlight_.find(key);
    if (found == inFlight_.end()) {
      return std::nullopt;
    }
    return found->second.done;
  }

  // Marks the download of `key` in flight, if any: what it fetched must not be kept.
  void discard(const Key& key) {
    if (const auto found = inFlight_.find(key); found != inFlight_.end()) {
      found->second.discarded = true;
    }
  }
  [[nodiscard]] bool isDiscarded(const Key& key) const {
    const auto found = inFlight_.find(key);
    return found != inFlight_.end() && found->second.discarded;
  }

  // Awaits `download` as the one download of `key` (none may be in flight), shared through
  // inFlight() until it ends; sharers get `failed` when this task is destroyed first.
  common::Task<Value> share(Key key, common::Task<Value> download, Value failed) {
    const common::Completer<Value> done;
    inFlight_.emplace(key, Entry{done, false});
    const common::ScopeExit unregister([this, key, done, failed, cache = lifetime_.watch()] {
      if (cache.alive()) {
        inFlight_.erase(key);
      }
      done.complete(failed);
    });
    const Value value = co_await download;
    done.complete(value);
    co_return value;
  }

  // Whether the cache that holds this core is still there.
  [[nodiscard]] common::OwnerToken::Watch owner() const noexcept { return lifetime_.watch(); }

 private:
  struct Entry {
    common::Completer<Value> done;
    bool discarded;
  };

  std::unordered_map<Key, Entry, Hash> inFlight_;
  common::OwnerToken lifetime_;
};

}  // namespace lumvane
