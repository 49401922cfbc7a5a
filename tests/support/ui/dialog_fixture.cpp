/*
 * Drives the main dialog's background work from a test and turns its results into plain strings to
 * compare. The waiting helpers start or watch the dialog's jobs and poll them through
 * wait_until(), which keeps the event loop running; the others read the prompt log and the Mixer's
 * tracks as they stand.
 */
#include "support/ui/dialog_fixture.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QTest>

#include <functional>

#include "jobs/song_jobs.h"
#include "mixer/mix_engine.h"
#include "practice/mixer_session.h"
#include "ui/mixer/mixer_window.h"
#include "ui/preview_panel.h"
#include "ui/source_panel.h"

namespace stemdesk::test {

namespace {

// Asks `done` before looking at the deadline, so a condition that already holds succeeds even with
// a limit of 0. The qWait() between polls processes events, without which queued results would not
// arrive in this thread.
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

void set_separated_stems(URLDemucsDialog& dlg, const QStringList& files)
{
    const QString folder = files.isEmpty() ? QString() : QFileInfo(files.first()).absolutePath();
    // The nonce is read from the session at this moment, so the stems are handed in as belonging
    // to its current source.
    dlg.session().accept_separation(files, folder, dlg.session().source_nonce());
}

bool load_and_wait(URLDemucsDialog& dlg, const QString& path, int limit_ms)
{
    dlg.source_panel().load_local_file(path);
    // True says that loading has ended, not that the file was accepted.
    return wait_until([&] { return !dlg.jobs().loading(); }, limit_ms);
}

bool wait_for_jobs(URLDemucsDialog& dlg, int limit_ms)
{
    return wait_until([&] { return dlg.jobs().running_text().isEmpty(); }, limit_ms);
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

QStringList mixer_rows(URLDemucsDialog& dlg)
{
    QStringList names;
    // Without a Mixer window the answer is an empty list; a track with a repaired version reads
    // like "Drums A/B".
    if (MixerWindow* mixer = dlg.preview_panel().mixer()) {
        for (const MixerTrack& track : mixer->session().tracks())
            names.append(track.name + (track.has_repaired() ? QStringLiteral(" A/B") : QString()));
    }
    return names;
}

}  // namespace stemdesk::test
