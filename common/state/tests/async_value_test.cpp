/*
 * Puts AsyncValue states made by its factories and transitions through one table of checks, which
 * shows where dataOnly() and valueOrNull() part: after a reload or an error, the earlier 3 is
 * still readable through valueOrNull() only.
 */
#include "common/state/async_value.h"

#include <gtest/gtest.h>

namespace common {
namespace {

TEST(AsyncValueTest, ReadsDistinguishDataFromKeptValues) {
  struct Case {
    AsyncValue<int> value;
    AsyncKind kind;
    std::optional<int> dataOnly;
    std::optional<int> valueOrNull;
  };
  const auto failure = InternalError::create("lost");
  const std::vector<Case> cases = {
      {AsyncValue<int>::loading(), AsyncKind::loading, std::nullopt, std::nullopt},
      {AsyncValue<int>::data(3), AsyncKind::data, 3, 3},
      {AsyncValue<int>::data(3).toLoading(), AsyncKind::loading, std::nullopt, 3},
      {AsyncValue<int>::data(3).toError(failure), AsyncKind::error, std::nullopt, 3},
      {AsyncValue<int>::fromResult(Result<int>(failure)), AsyncKind::error, std::nullopt,
       std::nullopt},
      {AsyncValue<int>::fromResult(Result<int>(5)), AsyncKind::data, 5, 5},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(c.value.kind(), c.kind) << i;
    EXPECT_EQ(c.value.dataOnly(), c.dataOnly) << i;
    EXPECT_EQ(c.value.valueOrNull(), c.valueOrNull) << i;
    // hasError() must agree with error() in every row; the streamed index tells which row failed.
    EXPECT_EQ(c.value.hasError(), c.value.error() != nullptr) << i;
  }
}

}  // namespace
}  // namespace common
