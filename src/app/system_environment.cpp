#include "system_environment.hpp"

#include "build_settings.hpp"
#include "exe_directory.hpp"
#include "port_source.hpp"
#include "settings_file.hpp"

namespace beacon {

FormEnvironment SystemEnvironment()
{
    FormEnvironment environment;
    environment.configDirectory = ExeDirectory();
    environment.userConfigDirectory = UserSettingsDirectory();
    environment.portSource = ReadSystemPorts;
    environment.updateHost = QString::fromLatin1(kUpdateHost);
    return environment;
}

}  // namespace beacon
