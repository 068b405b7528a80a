#include "label_application.hpp"

#include <QGuiApplication>

namespace beacon {

std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool drawsLabels)
{
    if (!drawsLabels) return std::make_unique<QCoreApplication>(argc, argv);
    // Labels go to files and print queues, never to a screen: a display set
    // for another program (or none at all) must not matter.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}

}  // namespace beacon
