/*
 * Checks that the tests' QGuiApplication runs on Qt's xcb platform.
 */
#include <gtest/gtest.h>

#include <QGuiApplication>

TEST(AppTestEnvironment, RunsOnTheX11Platform) {
    EXPECT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
}
