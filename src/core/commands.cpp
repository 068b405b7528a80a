/*
 * Builds each command as one finished byte string, line end included, so the size check covers
 * everything that is written.
 */
#include "commands.hpp"

#include "codepage936.hpp"
#include "integer_text.hpp"

namespace {
const Text kLineEnd = "\r\n";
}  // namespace

bool FitsOneWrite(const Text& command)
{
    // A name command spends 7 bytes on its keyword and 2 on CR LF, which leaves 65526 for the
    // name.
    return command.size() <= kMaxCommandLength;
}

Text SetNameCommand(const Text& utf8Name)
{
    return kNameKeyword + utf8Name + kLineEnd;
}

Text SetMacCommand(const Text& mac)
{
    return kMacKeyword + mac + kLineEnd;
}

Text RebootCommand()
{
    return kRebootKeyword + kLineEnd;
}

Text UuidArgument(const Text& typed)
{
    // An empty replacement deletes the dash: "12-34" becomes "1234".
    return ReplaceChar936(Trim(typed), "-", "", false);
}

Text IbeaconUuidCommand(const Text& uuid)
{
    return kIbeaconUuidKeyword + uuid + kLineEnd;
}

Text IbeaconMajorCommand(std::int32_t value)
{
    return kIbeaconMajorKeyword + HexForm4(value) + kLineEnd;
}

Text IbeaconMinorCommand(std::int32_t value)
{
    return kIbeaconMinorKeyword + HexForm4(value) + kLineEnd;
}

Text ClosingCommand()
{
    return kClosingKeyword + kLineEnd;
}
