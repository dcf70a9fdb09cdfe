#pragma once

#include <optional>
#include <utility>

#include "common/errors/error_types.h"

namespace common {

enum class AsyncKind { loading, data, error };

// The state of something computed asynchronously: loading, data or error. Loading and error may
// carry the value held before, so a screen can keep showing it.
template <typename T>
class AsyncValue {
 public:
  using value_type = T;

  [[nodiscard]] static AsyncValue loading(std::optional<T> previous = std::nullopt) {
    return AsyncValue(AsyncKind::loading, std::move(previous), nullptr);
  }
  [[nodiscard]] static AsyncValue data(T value) {
    return AsyncValue(AsyncKind::data, std::move(value), nullptr);
  }
  [[nodiscard]] static AsyncValue error(QxErrorPtr error,
                                        std::optional<T> previous = std::nullopt) {
    return AsyncValue(AsyncKind::error, std::move(previous), std::move(error));
  }
  // Data for a value, error for a failure.
  [[nodiscard]] static AsyncValue fromResult(Result<T> result) {
    auto [value, failure] = std::move(result);
    if (failure) {
      return error(std::move(failure));
    }
    return AsyncValue(AsyncKind::data, std::move(value), nullptr);
  }

  [[nodiscard]] AsyncKind kind() const noexcept { return kind_; }
  [[nodiscard]] bool isLoading() const noexcept { return kind_ == AsyncKind::loading; }
  [[nodiscard]] bool hasData() const noexcept { return kind_ == AsyncKind::data; }
  [[nodiscard]] bool hasError() const noexcept { return kind_ == AsyncKind::error; }

  // The value only in the data kind.
  [[nodiscard]] std::optional<T> dataOnly() const {
    return kind_ == AsyncKind::data ? value_ : std::nullopt;
  }
  // The value of any kind that carries one, including one kept through loading or error.
  [[nodiscard]] std::optional<T> valueOrNull() const { return value_; }
  // The value only in the data kind, where it is held; null otherwise.
  [[nodiscard]] const T* dataPointer() const noexcept {
    return kind_ == AsyncKind::data && value_ ? &*value_ : nullptr;
  }
  [[nodiscard]] const QxErrorPtr& error() const noexcept { return error_; }

  // Loading, or an error, that keeps this value's value.
  [[nodiscard]] AsyncValue toLoading() const { return loading(value_); }
  [[nodiscard]] AsyncValue toError(QxErrorPtr error) const {
    return AsyncValue::error(std::move(error), value_);
  }

 private:
  AsyncValue(AsyncKind kind, std::optional<T> value, QxErrorPtr error)
      : kind_(kind), value_(std::move(value)), error_(std::move(error)) {}

  AsyncKind kind_;
  std::optional<T> value_;
  QxErrorPtr error_;
};

}  // namespace common
