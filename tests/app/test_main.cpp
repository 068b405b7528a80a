// Widgets run headless: the offscreen platform unless a display is chosen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "error_box.hpp"
#include "thread_update.hpp"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    beacon::Application app(argc, argv);
    // Every window starts an update check that may still run; end as the
    // program does, without waiting for it.
    ExitWithoutWaiting(RUN_ALL_TESTS());
}
