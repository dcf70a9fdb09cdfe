#pragma once

#include <memory>

namespace common {

// Tells a coroutine of an object whether the object still lives. A coroutine may be resumed or
// destroyed after its owner went (the owner destroyed in the turn that completed what the
// coroutine waits for); its guards and its next steps then must not touch the owner. The owner
// holds an OwnerToken as a member; the coroutine keeps the token's watch. Loop thread only.
class OwnerToken {
 public:
  class Watch {
   public:
    // Whether the token's owner is still there.
    [[nodiscard]] bool alive() const noexcept { return !life_.expired(); }

   private:
    friend class OwnerToken;
    explicit Watch(std::weak_ptr<void> life) noexcept : life_(std::move(life)) {}
    std::weak_ptr<void> life_;
  };

  OwnerToken() : life_(std::make_shared<char>()) {}
  OwnerToken(const OwnerToken&) = delete;
  OwnerToken& operator=(const OwnerToken&) = delete;

  [[nodiscard]] Watch watch() const noexcept { return Watch(life_); }

 private:
  std::shared_ptr<void> life_;
};

}  // namespace common
