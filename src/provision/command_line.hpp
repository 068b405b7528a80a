// beacon-provision's command line: its commands and options, declared once
// for the parser, the usage text and the checks of the manual page and the
// shell completion.
#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "provision_rules.hpp"

namespace beacon {

struct CommandLine {
    enum class Action {
        Proceed,  // options holds what to do
        Help,     // print text, exit 0
        Version,  // print text, exit 0
        Error,    // print text on standard error, exit 2
    } action = Action::Error;
    ProvisionOptions options;
    QString text;
    std::optional<UsageError> error;  // Error: what is wrong, and with which argument
};

// Reads the arguments as the bytes given, the program's name first.
CommandLine ParseCommandLine(const std::vector<Text>& arguments);

// A fault of the command line in the program's words.
QString UsageErrorText(const UsageError& error);

// Applies one option of a run that takes a value, by its name without the
// dashes ("major"), as the command line would: for a job file, whose keys
// are these names.
std::optional<UsageError> ApplyRunOption(const Text& name, const Text& value, ProvisionOptions& options);

// The commands after the program's name ("" for provisioning itself) and
// the options each takes, as written on the command line.
std::vector<QString> CommandNames();
QStringList OptionNames(const QString& command);

}  // namespace beacon
