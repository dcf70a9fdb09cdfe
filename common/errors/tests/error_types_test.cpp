/*
 * Pins the exact texts the error classes produce and the two-sided behaviour of Result. Two
 * helpers each build an error in one call, so nested calls spell out a cause chain from the
 * outside in, and tables run many chains through one comparison. The expected strings are
 * literals, so a changed prefix, joiner or trimming rule has to be changed here as well.
 */
#include "common/errors/error_types.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace common {
namespace {

// Uses the constructor because create would fill in a source location; here the stack stays empty
// unless given, which keeps the format() results short.
QxErrorPtr internal(const std::string& message, const std::string& stack = {}) {
  return std::make_shared<const InternalError>(message, stack);
}

QxErrorPtr user(const std::string& message, QxErrorPtr cause) {
  return UserError::create(message, std::move(cause));
}

TEST(ErrorTypes, WorkedExampleOfAChainedArmFailure) {
  const auto timeout = TimeoutError::create("Request timeout", std::string("stack line\n  \n"));
  const auto error = user("Failed to arm drone", user("Timeout", timeout));

  EXPECT_EQ(error->userMessage(), "Failed to arm drone. Reason: Timeout");
  EXPECT_EQ(error->internalMessage(), "Timeout error. Request timeout");
  // The raw stack text keeps its trailing whitespace; only format trims it, as the next check
  // shows.
  EXPECT_EQ(error->stackTraceString(), "stack line\n  \n");
  EXPECT_EQ(error->format(),
            "Failed to arm drone. Reason: Timeout\nTimeout error. Request timeout\nstack line");
  EXPECT_EQ(error->toString(), error->format());
  EXPECT_EQ(error->level(), QxLogLevel::error);
}

TEST(ErrorTypes, UserMessagesOfChains) {
  struct Case {
    const char* name;
    QxErrorPtr error;
    const char* expected;
  };
  const Case cases[] = {
      {"internal cause adds nothing and no full stop", user("Timeout", internal("x")), "Timeout"},
      {"exclamation mark ends a sentence", user("Stop!", user("B", internal("x"))),
       "Stop! Reason: B"},
      {"question mark ends a sentence", user("Why?", user("B", internal("x"))), "Why? Reason: B"},
      {"three levels", user("A", user("B", user("C", internal("x")))), "A. Reason: B. Reason: C"},
      {"empty chained message adds nothing", user("B", user("", internal("x"))), "B"},
      {"empty own message becomes a full stop", user("", user("B", internal("x"))), ". Reason: B"},
      {"internal error has no user message", internal("x"), ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->userMessage(), c.expected) << c.name;
  }
}

// A message goes unprefixed only if it starts with its own class's full prefix, so a TimeoutError
// still puts its prefix before "Internal error. Already".
TEST(ErrorTypes, InternalMessagePrefixes) {
  struct Case {
    QxErrorPtr error;
    const char* expected;
  };
  const Case cases[] = {
      {internal("Request timeout"), "Internal error. Request timeout"},
      {internal("Internal error. Already"), "Internal error. Already"},
      {internal("Internal error without full stop"),
       "Internal error. Internal error without full stop"},
      {TimeoutError::create("Internal error. Already", std::string()),
       "Timeout error. Internal error. Already"},
      {TimeoutError::create("Timeout error. Already", std::string()), "Timeout error. Already"},
      {user("A", user("B", internal("deep"))), "Internal error. deep"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error->internalMessage(), c.expected);
  }
}

TEST(ErrorTypes, FormatDropsEmptyPartsAndTrimsTheEnd) {
  // The prefix ends in a space, which the trim removes when no message follows.
  EXPECT_EQ(internal("")->format(), "Internal error.");
  EXPECT_EQ(internal("boom", "  \n\t")->format(), "Internal error. boom");
  EXPECT_EQ(internal("boom  \n", "trace\n")->format(), "Internal error. boom\ntrace");
  // Only the end is trimmed: one space from the prefix and two from the message make three.
  EXPECT_EQ(internal("  leading kept")->format(), "Internal error.   leading kept");
  // The blank user message trims to nothing, so the text starts with the internal part and no
  // empty line.
  EXPECT_EQ(user("   ", internal("x"))->format(), "Internal error. x");
}

TEST(ErrorTypes, CreateRecordsWhereTheErrorWasMade) {
  const auto error = InternalError::create("found it");
  // Relative to the project, so no build machine's folders end up in logs.
  EXPECT_TRUE(error->stackTraceString().starts_with("common/errors/tests/error_types_test.cpp:"))
      << error->stackTraceString();

  const auto fromException = internalErrorFrom(std::runtime_error("disk full"));
  // message() is the exception's bare text; the prefix appears only in internalMessage().
  EXPECT_EQ(fromException->message(), "disk full");
  EXPECT_FALSE(fromException->stackTrace().empty());
}

TEST(ErrorTypes, ResultHoldsExactlyOneSide) {
  const Result<int> good = 7;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(good.value(), 7);
  EXPECT_EQ(good.error(), nullptr);

  // The shared pointer to the derived error converts to QxErrorPtr through Result's constructor
  // template.
  const Result<int> bad = InternalError::create("no");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error()->internalMessage(), "Internal error. no");

  // Binding by value goes through the rvalue get, while the const reference to bad below uses the
  // const one, so both overloads are covered.
  auto [value, error] = Result<std::string>(std::string("text"));
  ASSERT_TRUE(value.has_value());
  EXPECT_EQ(*value, "text");
  EXPECT_EQ(error, nullptr);

  const auto& [noValue, someError] = bad;
  EXPECT_FALSE(noValue.has_value());
  EXPECT_NE(someError, nullptr);
}

}  // namespace
}  // namespace common
