#pragma once

#include <string>

namespace quorveline::app {

// How the application meets the screen, decided before Qt starts.
struct DisplayPlatform {
    // Qt runs on its offscreen platform: no status item and no windows reach a
    // screen, while every network service runs as usual.
    bool headless = false;
    // The offscreen platform was chosen here because there is no display.
    bool chosenForLackOfDisplay = false;
};

// Must run before the QApplication is made. Without DISPLAY and WAYLAND_DISPLAY
// and with no platform named by the user, picks Qt's offscreen platform.
DisplayPlatform prepareDisplayPlatform();

// The line that says the application runs without a screen.
std::string headlessLine(const DisplayPlatform& platform);

}  // namespace quorveline::app
