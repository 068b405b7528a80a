// The settings record: the six values typed on the main window, kept in
// config.ini (beside the executable, or in the per-user folder), and their
// keys in that file. Reading and saving the file is the platform layer's
// (TIniOptions, ini_options_file.hpp).
#pragma once

#include <cstdint>

#include "profile_file.hpp"
#include "text.hpp"

namespace beacon {

// The members keep the names of the design's TIniOptions, which is this
// record with its file side.
class SettingsRecord {
public:
    Text Name;
    Text Mac;
    Text Uuid;
    std::int32_t Major = 0;
    std::int32_t Minor = 0;
    std::int32_t Sign = 0;

    // Each value from its key of the section "default", or the key's default.
    void ReadValues(const ProfileFile* ini);
    // Each value to its key of the section "default", one write per key.
    void WriteValues(ProfileFile* ini) const;
};

}  // namespace beacon
