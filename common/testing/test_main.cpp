#include <QCoreApplication>

#include <gtest/gtest.h>

// Every test program runs inside a Qt application so that event-loop code can be exercised.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const QCoreApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
