// A provisioning job as a file an engineer prepares and hands to every PC of
// a line: what to write, where to record it, the checks, the stations and how
// the next unit starts, in the words of beacon-provision's own options; with
// a PIN that locks it for the line's operators. The line's window opens it,
// and `beacon-provision --job FILE` runs the same job in a terminal.
//
// The file is UTF-8 text: a first line "[beacon-job]", then "key=value"
// lines: "version=1", each run option by its name without the dashes
// (port and station once per station), and "pin=" and "sounds=" of the
// window. Blank lines and lines starting with "#" are left out.
#pragma once

#include <QString>

#include "provision_rules.hpp"

namespace beacon {

struct Job {
    ProvisionOptions options;  // what the run does; its command is Run
    Text pin;                  // the PIN's salted hash; empty: the job is not locked
    bool sounds = false;       // pass and fail are heard
};

// The job file's version this program writes; a newer one is refused.
constexpr int kJobVersion = 1;

struct JobFault {
    enum Reason {
        None,
        Unreadable,  // detail: why the file cannot be read
        NotAJob,     // the first line is not "[beacon-job]"
        Newer,       // number: the version it was written with
        NoVersion,   // no version line before the first option
        Line,        // a line that is not key=value, or a key this program does not know
        Option,      // usage: the option's fault, as the command line says it
        NotUtf8,
    } reason = None;
    int line = 0;
    int number = 0;
    Text detail;
    UsageError usage;
    explicit operator bool() const { return reason != None; }
};

// Reads a job, its options applied over those job.options holds already
// (none, for a job of its own); the fault names the line.
bool ParseJob(const Text& content, Job& job, JobFault& fault);
// The job as its file holds it.
Text FormatJob(const Job& job);

bool LoadJob(const QString& path, Job& job, JobFault& fault);
// Writes the job whole or not at all (a file beside it, renamed over it).
bool SaveJob(const QString& path, const Job& job, QString& error);

QString JobFaultText(const QString& path, const JobFault& fault);

// The PIN as the job keeps it: salted and stretched (PBKDF2 with SHA-256),
// never as typed.
Text HashPin(const QString& pin);
bool PinMatches(const QString& pin, const Text& hash);

}  // namespace beacon
