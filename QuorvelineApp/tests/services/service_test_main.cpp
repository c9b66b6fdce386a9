#include <gtest/gtest.h>

#include <QCoreApplication>

// The service tests drive the app model's event loop without any display.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
