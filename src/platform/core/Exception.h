#pragma once

#include <QString>
#include <stdexcept>

// Base of every error the platform layer raises. what() is UTF-8, so a handler guard
// can show the message as it stands.
class Exception : public std::runtime_error {
public:
    explicit Exception(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& Message() const { return message_; }

private:
    QString message_;
};

// A text that does not convert to a date or a number.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};
