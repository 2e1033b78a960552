// The window tests' entry: one QApplication for the whole run, made before any widget, on the
// offscreen platform so that the tests need no display. "--screenshots <plant> <folder>" takes
// the documentation's pictures instead, on the display the environment names.
#include "screenshots.h"

#include <QApplication>
#include <gtest/gtest.h>

#include <cstring>

int main(int argc, char** argv) {
    bool screenshots = argc == 4 && std::strcmp(argv[1], "--screenshots") == 0;
    if (!screenshots) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (screenshots) return gui_testing::take_screenshots(argv[2], argv[3]);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
