// The bytes of every AT command sent to the module: keyword, argument, CR LF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "text.hpp"

// The serial write takes its count as a 16-bit unsigned number.
constexpr std::size_t kMaxCommandLength = 65535;

// True when the command can be handed to the serial port in one write.
bool FitsOneWrite(const Text& command);

// The keywords the commands start with, upper-case as the module takes them.
constexpr char kNameKeyword[] = "AT+NAME";
constexpr char kMacKeyword[] = "AT+MAC";
constexpr char kRebootKeyword[] = "AT+RST";
constexpr char kIbeaconUuidKeyword[] = "AT+IBUUID";
constexpr char kIbeaconMajorKeyword[] = "AT+MAJOR";
constexpr char kIbeaconMinorKeyword[] = "AT+MINOR";
constexpr char kClosingKeyword[] = "AT+HOSTEN3";

// "AT+NAME" + name + CR LF; the name is already UTF-8.
Text SetNameCommand(const Text& utf8Name);

// "AT+MAC" + mac + CR LF; mac is the cleaned text, as typed bytes.
Text SetMacCommand(const Text& mac);

// "AT+RST" CR LF.
Text RebootCommand();

// The typed UUID trimmed and without any "-"; nothing else is checked.
Text UuidArgument(const Text& typed);

// "AT+IBUUID" + uuid + CR LF.
Text IbeaconUuidCommand(const Text& uuid);

// "AT+MAJOR" + the four-digit hex form of value + CR LF.
Text IbeaconMajorCommand(std::int32_t value);

// "AT+MINOR" + the four-digit hex form of value + CR LF.
Text IbeaconMinorCommand(std::int32_t value);

// "AT+HOSTEN3" CR LF, sent after the minor.
Text ClosingCommand();
