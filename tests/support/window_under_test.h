#pragma once

#include <QString>
#include <QStringList>

#include "support/test_support.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk::test {

// The main window as the preview tests use it: a temporary home (for
// ~/recordings), message boxes recorded and file dialogs answered from `log`.
struct WindowUnderTest {
    TempHome home;
    RecordingPrompts::Log log;
    URLDemucsDialog dlg;
    WindowUnderTest();
};

// Every message box shown, as "kind: title: text" (kind "information",
// "warning" or "critical"), in the order shown.
QStringList messages(const RecordingPrompts::Log& log);

}  // namespace stemdesk::test
