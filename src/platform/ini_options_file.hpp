// The design's settings record with its file side: the record of core
// (beacon::SettingsRecord) read from config.ini and saved into it through the
// settings-file rules of this system.
#pragma once

#include "ini_options.hpp"
#include "text.hpp"

class TIniOptions : public beacon::SettingsRecord {
public:
    // Reads the six values from the file at path; without a file there the
    // record keeps what it holds. Nothing is reported.
    void LoadFromIni(const Text& path);
    // Writes the six values into the file at path, keeping everything else in
    // it (saved as beacon::SaveSettingsFile does: replaced whole where it can
    // be, else rewritten in place). When neither works, raises
    // EIniFileException "Unable to write to <path>".
    void SaveToIni(const Text& path);
};
