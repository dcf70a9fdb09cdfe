#pragma once

#include <string>
#include <string_view>

namespace host {

// UTF-16 to UTF-8. Text that is not valid UTF-16 (a lone or reversed surrogate) gives the empty
// string, never a partial or replaced text.
[[nodiscard]] std::string utf16ToUtf8(std::u16string_view text);

}  // namespace host
