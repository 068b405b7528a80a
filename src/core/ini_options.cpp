/*
 * Copies the settings between a SettingsRecord and a profile file. ReadValues and WriteValues use
 * the same key constants, so a saved value is looked up again where it was written.
 */
#include "ini_options.hpp"

namespace beacon {

namespace {

// The keys in the order they are read and written. "MIMOR" and "IBSING" are
// spelled as in every config.ini already out there.
const char kSection[] = "default";
// These spellings are the file format: with one changed, the value in an existing file would no
// longer be found and the default would take its place.
const char kKeyName[] = "name";
const char kKeyMac[] = "MAC";
const char kKeyUuid[] = "UUID";
const char kKeyMajor[] = "MAJOR";
const char kKeyMinor[] = "MIMOR";
const char kKeySign[] = "IBSING";

const char kDefaultName[] = "BTMAC";
const char kDefaultMac[] = "112233445566";
const char kDefaultUuid[] = "e2c56db5dffb48d2b060d0f5a71096e0";
const std::int32_t kDefaultMajor = 16160;
const std::int32_t kDefaultMinor = 26111;
const std::int32_t kDefaultSign = -65;

}  // namespace

void SettingsRecord::ReadValues(const ProfileFile* ini)
{
    // Without a file the members stay as they are: a fresh record keeps its empty texts and zeros,
    // not the defaults above.
    if (ini == nullptr) return;
    Name = ini->ReadString(kSection, kKeyName, kDefaultName);
    Mac = ini->ReadString(kSection, kKeyMac, kDefaultMac);
    Uuid = ini->ReadString(kSection, kKeyUuid, kDefaultUuid);
    Major = ini->ReadInteger(kSection, kKeyMajor, kDefaultMajor);
    Minor = ini->ReadInteger(kSection, kKeyMinor, kDefaultMinor);
    Sign = ini->ReadInteger(kSection, kKeySign, kDefaultSign);
}

void SettingsRecord::WriteValues(ProfileFile* ini) const
{
    if (ini == nullptr) return;
    ini->WriteString(kSection, kKeyName, Name);
    ini->WriteString(kSection, kKeyMac, Mac);
    ini->WriteString(kSection, kKeyUuid, Uuid);
    ini->WriteInteger(kSection, kKeyMajor, Major);
    ini->WriteInteger(kSection, kKeyMinor, Minor);
    ini->WriteInteger(kSection, kKeySign, Sign);
}

}  // namespace beacon
