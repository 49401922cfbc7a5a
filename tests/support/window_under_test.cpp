/*
 * Connects the dialog to recording prompts and turns their log into comparable lines.
 */
#include "support/window_under_test.h"

#include <memory>

namespace stemdesk::test {

// `log` is declared before `dlg`, so it is built first and destroyed last: the pointer given here
// stays valid for the dialog's whole life.
WindowUnderTest::WindowUnderTest()
{
    dlg.set_prompts(std::make_unique<RecordingPrompts>(&log));
}

QStringList messages(const RecordingPrompts::Log& log)
{
    QStringList out;
    for (const RecordingPrompts::Shown& s : log.shown) {
        const QString kind = s.kind == Prompts::Kind::Information ? QStringLiteral("information")
                             : s.kind == Prompts::Kind::Warning   ? QStringLiteral("warning")
                                                                  : QStringLiteral("critical");
        out.append(kind + QStringLiteral(": ") + s.title + QStringLiteral(": ") + s.text);
    }
    return out;
}

}  // namespace stemdesk::test
