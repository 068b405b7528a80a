#include "system_environment.hpp"

#include "exe_directory.hpp"
#include "port_source.hpp"
#include "settings_file.hpp"
#include "thread_update.hpp"

namespace beacon {

FormEnvironment SystemEnvironment()
{
    FormEnvironment environment;
    environment.configDirectory = ExeDirectory();
    environment.userConfigDirectory = UserSettingsDirectory();
    environment.portSource = ReadSystemPorts;
    environment.updateHost = DefaultUpdateHost();
    return environment;
}

}  // namespace beacon
