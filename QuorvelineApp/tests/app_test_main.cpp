#include <gtest/gtest.h>

#include <QApplication>

#include "QuorvelineCore/common/end_of_main.h"

// The application tests share one QApplication on the private X server.
int main(int argc, char** argv) {
    int status = 0;
    {
        QApplication app(argc, argv);
        ::testing::InitGoogleTest(&argc, argv);
        status = RUN_ALL_TESTS();
    }
    // A test's last writes (the paired devices' file, say) may still be on the
    // disk threads: they end here, as in the program's own main, and not while
    // exit destroys the statics they use (the log among them).
    return quorveline::endOfMain(status);
}
