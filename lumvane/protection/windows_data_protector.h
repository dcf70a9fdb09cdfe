#pragma once

#ifdef _WIN32

#include <string_view>

#include "lumvane/protection/data_protector.h"

namespace lumvane {

// The system's per-user data protection; it never prompts. Texts are "p1d:" + Base64.
class WindowsDataProtector final : public DataProtector {
 public:
  static constexpr std::string_view kPrefix = "p1d:";

  WindowsDataProtector() = default;

  common::Task<common::QxErrorPtr> openExisting() override;
  common::Task<common::QxErrorPtr> open() override;
  [[nodiscard]] common::Result<std::string> protect(std::string_view plain) override;
  [[nodiscard]] common::Result<std::string> unprotect(std::string_view stored) override;
};

}  // namespace lumvane

#endif
