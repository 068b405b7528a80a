// Where the running program lives; its settings file is kept there.
#pragma once

#include "text.hpp"

// The directory of the running executable with its trailing separator, taken
// from the process's own executable path; the working directory plays no
// part. Raises Exception when the system does not tell the path.
Text ExeDirectory();
