#include <gtest/gtest.h>

#include <QApplication>

// The application tests share one QApplication on the private X server.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
