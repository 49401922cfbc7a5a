#include "core/line_splitter.h"

namespace stemdesk {

QStringList LineSplitter::feed(const QByteArray& chunk)
{
    QStringList lines;
    const QString text = decoder_(chunk);
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            if (after_cr_) {
                after_cr_ = false;  // second half of "\r\n"
                continue;
            }
            lines.append(pending_);
            pending_.clear();
        } else if (c == QLatin1Char('\r')) {
            lines.append(pending_);
            pending_.clear();
            after_cr_ = true;
            continue;
        } else {
            pending_.append(c);
        }
        after_cr_ = false;
    }
    return lines;
}

QStringList LineSplitter::finish()
{
    QStringList lines;
    pending_ += decoder_(QByteArray());
    if (!pending_.isEmpty())
        lines.append(pending_);
    pending_.clear();
    after_cr_ = false;
    return lines;
}

}  // namespace stemdesk
