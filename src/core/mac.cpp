#include "mac.hpp"

#include "codepage936.hpp"

namespace {
const Text kFullWidthColon = "\xA3\xBA";  // "："
}  // namespace

Text CleanMac(const Text& typed)
{
    Text mac = Trim(typed);
    mac = ReplaceChar936(mac, " ", "", true);
    mac = ReplaceChar936(mac, ":", "", true);
    mac = ReplaceChar936(mac, kFullWidthColon, "", true);
    mac = ReplaceChar936(mac, "-", "", true);
    // Operators type the letter O for the digit zero.
    mac = ReplaceChar936(mac, "o", "0", true);
    return mac;
}
