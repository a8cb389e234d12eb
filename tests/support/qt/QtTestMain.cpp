// Runs the GoogleTest cases of a Qt test program inside one QApplication.
// Tests run on the offscreen platform unless QT_QPA_PLATFORM says otherwise,
// so they need no display; Xvfb tests set QT_QPA_PLATFORM=xcb and DISPLAY.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QApplication>

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  setenv("QT_QPA_PLATFORM", getenv("QT_QPA_PLATFORM") ? getenv("QT_QPA_PLATFORM") : "offscreen", 1);
  QApplication app(argc, argv);
  return RUN_ALL_TESTS();
}
