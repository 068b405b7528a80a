// The exception classes that reach the operator through the standard error box.
#pragma once

#include <exception>

#include "text.hpp"

class Exception : public std::exception {
public:
    explicit Exception(Text message) : message_(std::move(message)) {}
    const Text& Message() const noexcept { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    Text message_;
};

// A text that is no integer.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// The serial port could not be opened or set up.
class ERS232Error : public Exception {
public:
    using Exception::Exception;
};

// The settings file could not be written.
class EIniFileException : public Exception {
public:
    using Exception::Exception;
};
