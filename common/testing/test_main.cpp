#include <QCoreApplication>
#ifdef LUMVANE_TEST_GUI
#include <QGuiApplication>
#endif

#include <gtest/gtest.h>

// Every test program runs inside a Qt application so that event-loop code can be exercised.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
#ifdef LUMVANE_TEST_GUI
  const QGuiApplication app(argc, argv);
#else
  const QCoreApplication app(argc, argv);
#endif
  return RUN_ALL_TESTS();
}
