/*
 * Turns a log of recorded prompts into one line of text for each, so that a test can compare a
 * whole dialog run with a list of strings.
 */
#include "support/dialog_fixture.h"

namespace stemdesk::test {

QStringList messages(const RecordingPrompts::Log& log)
{
    QStringList out;
    for (const RecordingPrompts::Shown& s : log.shown) {
        // A kind that is neither information nor warning comes out as "critical".
        const QString kind = s.kind == Prompts::Kind::Information ? QStringLiteral("information")
                             : s.kind == Prompts::Kind::Warning   ? QStringLiteral("warning")
                                                                  : QStringLiteral("critical");
        out.append(kind + QStringLiteral(": ") + s.title + QStringLiteral(": ") + s.text);
    }
    return out;
}

}  // namespace stemdesk::test
