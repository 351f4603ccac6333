#pragma once

#include <QString>

#include <exception>
#include <string>

namespace app {

// An error that carries a message already fit to show (a server's reason,
// or a translated text).
class MessageException : public std::exception {
public:
    explicit MessageException(QString message) : message_(std::move(message)), what_(message_.toStdString()) {}

    const QString& message() const { return message_; }
    const char* what() const noexcept override { return what_.c_str(); }

private:
    QString message_;
    std::string what_;
};

}  // namespace app
