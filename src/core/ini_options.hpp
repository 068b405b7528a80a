// The settings record: the six values typed on the main window, kept in
// config.ini (beside the executable, or in the per-user folder).
#pragma once

#include <cstdint>

#include "profile_file.hpp"
#include "text.hpp"

class TIniOptions {
public:
    Text Name;
    Text Mac;
    Text Uuid;
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Sign = 0;

    // The file side (LoadFromIni, SaveToIni) lives in the platform layer,
    // which knows where and how files are read and saved.
    // Reads the six values from the file at path; without a file there the
    // record keeps what it holds. Nothing is reported.
    void LoadFromIni(const Text& path);
    // Writes the six values into the file at path, keeping everything else in
    // it (saved as beacon::SaveSettingsFile does: replaced whole where it can
    // be, else rewritten in place). When neither works, raises
    // EIniFileException "Unable to write to <path>".
    void SaveToIni(const Text& path);

    // Each value from its key of the section "default", or the key's default.
    void ReadValues(const beacon::ProfileFile* ini);
    // Each value to its key of the section "default", one write per key.
    void WriteValues(beacon::ProfileFile* ini) const;
};
