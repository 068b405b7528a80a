// Which process this is, told apart from every other process of this and
// other machines, and whether a process so named still runs: what a store
// shared by several PCs records of the process that holds a station's name.
// std-only, for both systems.
#pragma once

#include <cstdint>

#include "text.hpp"

namespace beacon {

struct ProcessIdentity {
    Text machine;  // the machine's id (/etc/machine-id; Windows: MachineGuid); empty when unknown
    Text boot;     // the boot's id on Linux; empty elsewhere
    std::int64_t pid = 0;
    std::uint64_t start = 0;  // when the process started, in the system's own units
};

ProcessIdentity ThisProcess();

enum class ProcessState {
    Alive,    // it runs, on this machine
    Gone,     // it ended, or the machine booted since
    Unknown,  // another machine's (or no machine id to tell)
};

// Asks this machine about a process of any machine. A process of this one
// is matched by its start too, so a pid used again is not taken for it.
ProcessState StateOf(const ProcessIdentity& process);

}  // namespace beacon
