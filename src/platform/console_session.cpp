/*
 * Picks the message language from the environment first, the system second.
 */
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "console_session.hpp"

namespace beacon {

bool ChineseMessages()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        // An empty variable counts as unset; LC_ALL=en_US beats LANG=zh_CN.
        if (value != nullptr && *value != '\0') return std::strncmp(value, "zh", 2) == 0;
    }
    return SystemLanguageIsChinese();
}

}  // namespace beacon
