// The application object of a console program that may draw labels: drawing
// text needs a QGuiApplication, which a program without a screen runs on
// Qt's offscreen platform.
#pragma once

#include <QCoreApplication>
#include <memory>

namespace beacon {

// A QGuiApplication on the offscreen platform when drawsLabels, else a
// QCoreApplication (no platform plugin, nothing loaded for nothing).
std::unique_ptr<QCoreApplication> MakeApplication(int& argc, char** argv, bool drawsLabels);

}  // namespace beacon
