#pragma once

#ifndef _WIN32

#include <QByteArray>

#include <array>
#include <cstddef>
#include <vector>

namespace lumvane {

// Cleanses the one buffer `array` shares with its copies, in place: writing through data() would
// detach it and wipe a fresh copy only. Nothing may read the copies as a secret afterwards.
void cleanseShared(const QByteArray& array) noexcept;

// Secret bytes in one buffer of their own, cleansed when it goes; never copied.
class SecretBuffer {
 public:
  explicit SecretBuffer(std::size_t size) : bytes_(size) {}
  SecretBuffer(const SecretBuffer&) = delete;
  SecretBuffer& operator=(const SecretBuffer&) = delete;
  ~SecretBuffer();

  [[nodiscard]] unsigned char* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const unsigned char* data() const noexcept { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const noexcept { return bytes_.size(); }

 private:
  std::vector<unsigned char> bytes_;
};

// A 256-bit key that wraps the protected secrets, filled in place; cleansed when it goes.
class WrappingKey {
 public:
  static constexpr std::size_t kSize = 32;

  WrappingKey() = default;
  WrappingKey(const WrappingKey&) = delete;
  WrappingKey& operator=(const WrappingKey&) = delete;
  ~WrappingKey();

  [[nodiscard]] unsigned char* data() noexcept { return bytes_.data(); }
  [[nodiscard]] const unsigned char* data() const noexcept { return bytes_.data(); }

 private:
  std::array<unsigned char, kSize> bytes_{};
};

}  // namespace lumvane

#endif
