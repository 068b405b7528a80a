// What the running program puts around its window: the executable's folder
// and the per-user folder for config.ini, the system's serial ports, the
// update server it was built for.
#pragma once

#include "form.hpp"

namespace beacon {

FormEnvironment SystemEnvironment();

}  // namespace beacon
