#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace common {

// A read-only view of received bytes together with whatever keeps them alive. Views cut from one
// buffer share it; the buffer lives as long as the last of them.
class SharedBytes {
 public:
  SharedBytes() = default;
  explicit SharedBytes(std::vector<std::uint8_t> bytes);
  // A copy of `bytes` in one allocation of their size.
  [[nodiscard]] static SharedBytes copyOf(std::span<const std::uint8_t> bytes);
  // `view` must lie inside storage that `owner` keeps alive.
  SharedBytes(std::shared_ptr<const void> owner, std::span<const std::uint8_t> view) noexcept
      : owner_(std::move(owner)), view_(view) {}

  [[nodiscard]] std::span<const std::uint8_t> span() const noexcept { return view_; }
  [[nodiscard]] const std::uint8_t* data() const noexcept { return view_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return view_.size(); }
  [[nodiscard]] bool empty() const noexcept { return view_.empty(); }

  // The bytes [offset, offset + length) of this view, clamped to its end.
  [[nodiscard]] SharedBytes slice(std::size_t offset, std::size_t length) const noexcept {
    const std::size_t start = std::min(offset, view_.size());
    return SharedBytes(owner_, view_.subspan(start, std::min(length, view_.size() - start)));
  }
  [[nodiscard]] SharedBytes slice(std::size_t offset) const noexcept {
    return SharedBytes(owner_, view_.subspan(std::min(offset, view_.size())));
  }

 private:
  std::shared_ptr<const void> owner_;
  std::span<const std::uint8_t> view_;
};

}  // namespace common
