// Chooses and saves config.ini as the program does at close, for a test that
// runs it as another user:
//     settings_file_probe <exe directory> <per-user directory> <bytes>
// Prints the path read at start-up, the path saved to and how the save went,
// one per line.
#include <cstdio>

#include "settings_file.hpp"

int main(int argc, char** argv)
{
    if (argc != 4) return 2;
    const beacon::SettingsPaths paths = beacon::ChooseSettingsPaths(argv[1], argv[2]);
    const char* results[] = {"replaced", "in place", "failed"};
    const beacon::SaveResult result = beacon::SaveSettingsFile(paths.savePath, argv[3]);
    std::printf("%s\n%s\n%s\n", paths.readPath.c_str(), paths.savePath.c_str(),
                results[static_cast<int>(result)]);
    return 0;
}
