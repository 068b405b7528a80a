/*
 * Moves the settings record between memory and its file: the bytes are parsed into a ProfileFile,
 * and the inherited ReadValues or WriteValues carries the values across.
 */
#include "ini_options_file.hpp"

#include <utility>

#include "errors.hpp"
#include "settings_file.hpp"

void TIniOptions::LoadFromIni(const Text& path)
{
    Text bytes;
    // A missing and an unreadable file both end here, before any value is touched.
    if (beacon::ReadSettingsFile(path, bytes) != beacon::ReadResult::Loaded) return;
    beacon::ProfileFile ini(std::move(bytes));
    ReadValues(&ini);
}

void TIniOptions::SaveToIni(const Text& path)
{
    Text bytes;
    // Something at the path that cannot be read would be lost by the save.
    if (beacon::ReadSettingsFile(path, bytes) == beacon::ReadResult::Unreadable) {
        throw EIniFileException("Unable to write to " + path);
    }
    beacon::ProfileFile ini(std::move(bytes));
    // Written over the parsed old content, so other entries survive.
    WriteValues(&ini);
    if (beacon::SaveSettingsFile(path, ini.Bytes()) == beacon::SaveResult::Failed) {
        throw EIniFileException("Unable to write to " + path);
    }
}
