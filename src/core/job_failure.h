#pragma once

#include <QString>

#include <stdexcept>

namespace stemdesk {

// Ends a job's work with `message` as the text of its error signal.
[[noreturn]] inline void fail(const QString& message)
{
    throw std::runtime_error(message.toStdString());
}

// Ends a job that was asked to stop; the window says "Cancelled".
class JobStopped : public std::runtime_error {
public:
    JobStopped() : std::runtime_error("Cancelled") {}
};

}  // namespace stemdesk
