// What the running program puts around its window: the executable's folder
// and the per-user folder for config.ini, the system's serial ports, and the
// update check started beside the window.
#pragma once

#include <QString>

#include "form.hpp"

namespace beacon {

FormEnvironment SystemEnvironment();

// Starts the update check against host once the window has first been
// painted, with the window's log as its sink: starting the thread and its
// lookup then delays nothing the user sees, and the notice comes later
// anyway. The check is never destroyed and never waited for.
void StartUpdateCheckAfterFirstPaint(TForm1* form, const QString& host);

}  // namespace beacon
