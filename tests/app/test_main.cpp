// Widgets run headless: the offscreen platform unless a display is chosen.
#include <gtest/gtest.h>

#include <cstdlib>

#include "error_box.hpp"

int main(int argc, char** argv)
{
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    testing::InitGoogleTest(&argc, argv);
    TApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
