#pragma once

// What every job shares: how it reports progress, and the messages a job
// collects for the window (or the command line) to show once it has ended.

#include <QList>
#include <QString>

#include <functional>

namespace stemdesk {

// A percentage from 0 to 100 and a short text; called on the job's thread.
using JobProgress = std::function<void(int percent, const QString& text)>;

// One message of a job, in the words and the kind of box it is shown in.
struct JobNotice {
    enum class Kind { Information, Warning, Critical };
    Kind kind = Kind::Information;
    QString title;
    QString text;

    friend bool operator==(const JobNotice& a, const JobNotice& b)
    {
        return a.kind == b.kind && a.title == b.title && a.text == b.text;
    }
};
using JobNotices = QList<JobNotice>;

}  // namespace stemdesk
