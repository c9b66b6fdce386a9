#pragma once

#include <functional>

namespace quorveline::app {

// Qt ends the process with exit(1) the moment it finds its X connection broken
// (logout, a restarted X server), right after warning about it on the main
// thread. That warning is the application's one chance to stop its services
// and leave a last line in the log. The process then ends at once with status
// 1: the threads that are still winding down would otherwise see the static
// objects they use destroyed under them.
class FimSemServidorX {
  public:
    // `encerrar` runs once, on the main thread, when the toolkit's X
    // connection broke. Does nothing on a platform other than xcb.
    static void instalar(std::function<void()> encerrar);

    static constexpr int kStatus = 1;
};

}  // namespace quorveline::app
