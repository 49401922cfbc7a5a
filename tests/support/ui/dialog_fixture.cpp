#include "support/ui/dialog_fixture.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace stemdesk::test {

namespace {

bool wait_until(const std::function<bool()>& done, int limit_ms)
{
    const QDeadlineTimer deadline(limit_ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

}  // namespace

bool load_and_wait(URLDemucsDialog& dlg, const QString& path, int limit_ms)
{
    dlg.source_panel().load_local_file(path);
    return wait_until([&] { return !dlg.source_panel().loading(); }, limit_ms);
}

bool wait_for_details(URLDemucsDialog& dlg, int limit_ms)
{
    return wait_until([&] { return !dlg.preview_panel().extracting_details(); }, limit_ms);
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
