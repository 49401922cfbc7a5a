#include "core/outside_text.h"

namespace stemdesk {

const QRegularExpression& ansi_re()
{
    static const QRegularExpression re(QStringLiteral("\\x1b\\[[0-?]*[ -/]*[@-~]"));
    return re;
}

QString clean_progress_text(const QString& line)
{
    if (line.isEmpty())
        return QString();
    QString s = line;
    s.remove(ansi_re());
    return s.trimmed();
}

}  // namespace stemdesk
