#pragma once

// The preview list's file dialogs used as a user uses them: the button
// clicked and its dialog answered.

#include <QString>
#include <QStringList>

namespace stemdesk::test {

struct DialogUnderTest;

// "Add WAV Files…" answered with `files`; false when the button could not
// be clicked (the answer is then left queued).
bool add_files_by_hand(DialogUnderTest& w, const QStringList& files);

// "Add Folder of Stems…" answered with `folder`; false as above.
bool add_stems_folder(DialogUnderTest& w, const QString& folder);

}  // namespace stemdesk::test
