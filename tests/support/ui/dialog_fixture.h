#pragma once

#include <QStringList>

#include <memory>

#include "session/stem_session.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"
#include "ui/source_panel.h"
#include "ui/stem_jobs_panel.h"
#include "ui/time_range_box.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk::test {

// A main dialog whose message boxes and file dialogs go to `log`.
struct DialogUnderTest {
    RecordingPrompts::Log log;
    URLDemucsDialog dlg;
    DialogUnderTest() { dlg.set_prompts(std::make_unique<RecordingPrompts>(&log)); }
};

// The same with a temporary home (for ~/recordings) made before the dialog.
struct HomeFolder {
    TempHome home;
};
struct WindowUnderTest : HomeFolder, DialogUnderTest {};

// The panels' controls, as a user finds them in the window.
inline const SourcePanel::Controls& source_ui(const URLDemucsDialog& dlg)
{
    return dlg.source_panel().controls();
}
inline const TimeRangeBox::Controls& range_ui(const URLDemucsDialog& dlg)
{
    return dlg.source_panel().controls().range->controls();
}
inline const StemJobsPanel::Controls& stems_ui(const URLDemucsDialog& dlg)
{
    return dlg.stem_jobs_panel().controls();
}
inline const PreviewPanel::Controls& preview_ui(const URLDemucsDialog& dlg)
{
    return dlg.preview_panel().controls();
}

// The stem map as a separation of the current source leaves it: `stems`,
// with the first file's folder as the stems folder.
inline void set_separated_stems(URLDemucsDialog& dlg, const StemMap& stems)
{
    dlg.session().accept_separation(stems, dlg.session().source_nonce());
}

// Loads `path` as the source panel does (in the background) and waits up
// to `limit_ms` for the load to end; false when it did not end in time.
bool load_and_wait(URLDemucsDialog& dlg, const QString& path, int limit_ms = 60000);

// Waits up to `limit_ms` for every drum detail extraction to end.
bool wait_for_details(URLDemucsDialog& dlg, int limit_ms = 60000);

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
