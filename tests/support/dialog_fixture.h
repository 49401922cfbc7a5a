#pragma once

#include <QStringList>

#include <memory>

#include "support/test_support.h"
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
