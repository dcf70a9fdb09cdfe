#include <QCoreApplication>
#ifdef LUMVANE_TEST_GUI
#include <QGuiApplication>
#endif

#include <gtest/gtest.h>

#if defined(__SANITIZE_ADDRESS__)
#define LUMVANE_CHECKS_LEAKS_AT_EXIT 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMVANE_CHECKS_LEAKS_AT_EXIT 1
#endif
#endif

#ifdef LUMVANE_CHECKS_LEAKS_AT_EXIT
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

namespace {

// Qt's threads are detached, so a wait for one returns before it has left the system. The leak
// check at exit stops every thread of the process, and a thread still going down then makes the
// checker itself crash now and then on a loaded machine; so the program ends once this thread is
// the only one left, or after half a second for threads that live on.
void letEndingThreadsEnd() {
  const auto threads = [] {
    std::error_code error;
    const std::filesystem::directory_iterator tasks("/proc/self/task", error);
    return error ? 0 : std::distance(tasks, std::filesystem::directory_iterator());
  };
  for (int i = 0; i < 50 && threads() > 1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace
#endif

// Every test program runs inside a Qt application so that event-loop code can be exercised.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  int result = 0;
  {
#ifdef LUMVANE_TEST_GUI
    const QGuiApplication app(argc, argv);
#else
    const QCoreApplication app(argc, argv);
#endif
    result = RUN_ALL_TESTS();
  }
#ifdef LUMVANE_CHECKS_LEAKS_AT_EXIT
  letEndingThreadsEnd();
#endif
  return result;
}
