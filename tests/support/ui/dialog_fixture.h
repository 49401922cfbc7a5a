#pragma once

#include <QStringList>

#include <memory>

#include "session/stem_session.h"
#include "support/test_support.h"
#include "support/ui/window_driver.h"
#include "support/ui/window_support.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk::test {

// A main dialog whose message boxes and file dialogs go to `log`, and a
// driver that uses it as a user would.
struct DialogUnderTest {
    RecordingPrompts::Log log;
    URLDemucsDialog dlg;
    WindowDriver ui{&dlg};
    DialogUnderTest() { dlg.set_prompts(std::make_unique<RecordingPrompts>(&log)); }
};

// The same with a temporary home (for ~/recordings) made before the dialog.
struct HomeFolder {
    TempHome home;
};
struct WindowUnderTest : HomeFolder, DialogUnderTest {};

// The stems as a separation of the current source leaves them: `files`, in
// the folder of the first.
void set_separated_stems(URLDemucsDialog& dlg, const QStringList& files);

// Loads `path` as the window does (in the background) and waits up to
// `limit_ms` for the load to end; false when it did not end in time.
bool load_and_wait(URLDemucsDialog& dlg, const QString& path, int limit_ms = 60000);

// Waits up to `limit_ms` for every job of the song to end.
bool wait_for_jobs(URLDemucsDialog& dlg, int limit_ms = 60000);

// Every message box shown, as "kind: title: text" (kind "information",
// "warning" or "critical"), in the order shown.
QStringList messages(const RecordingPrompts::Log& log);

// The texts of the message boxes shown so far, in order.
inline QStringList shown_texts(const RecordingPrompts::Log& log)
{
    QStringList out;
    for (const auto& shown : log.shown)
        out.append(shown.text);
    return out;
}

}  // namespace stemdesk::test
