// Which config.ini gives the starting values and which is saved to: the same
// rule on every system, over what each system's settings file tells
// (MayWriteSettingsFile, PathExists).
#include "settings_file.hpp"

namespace beacon {

SettingsPaths ChooseSettingsPaths(const Text& exeDirectory, const Text& userDirectory)
{
    const Text exeFile = exeDirectory.empty() ? Text() : exeDirectory + kSettingsFileName;
    if (!exeFile.empty() && MayWriteSettingsFile(exeFile)) return {exeFile, exeFile};
    if (userDirectory.empty()) return {exeFile, exeFile};  // nowhere else to go
    const Text userFile = userDirectory + kSettingsFileName;
    if (PathExists(userFile) || exeFile.empty() || !PathExists(exeFile)) return {userFile, userFile};
    return {exeFile, userFile};
}

}  // namespace beacon
