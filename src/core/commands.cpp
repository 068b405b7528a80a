#include "commands.hpp"

#include "codepage936.hpp"
#include "integer_text.hpp"

namespace {
const Text kLineEnd = "\r\n";
}  // namespace

bool FitsOneWrite(const Text& command)
{
    return command.size() <= kMaxCommandLength;
}

Text SetNameCommand(const Text& utf8Name)
{
    return "AT+NAME" + utf8Name + kLineEnd;
}

Text SetMacCommand(const Text& mac)
{
    return "AT+MAC" + mac + kLineEnd;
}

Text RebootCommand()
{
    return "AT+RST" + kLineEnd;
}

Text UuidArgument(const Text& typed)
{
    return ReplaceChar936(Trim(typed), "-", "", false);
}

Text IbeaconUuidCommand(const Text& uuid)
{
    return "AT+IBUUID" + uuid + kLineEnd;
}

Text IbeaconMajorCommand(std::int32_t value)
{
    return "AT+MAJOR" + HexForm4(value) + kLineEnd;
}

Text IbeaconMinorCommand(std::int32_t value)
{
    return "AT+MINOR" + HexForm4(value) + kLineEnd;
}

Text ClosingCommand()
{
    return "AT+HOSTEN3" + kLineEnd;
}
