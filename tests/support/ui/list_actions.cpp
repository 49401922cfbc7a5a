/*
 * Answers the preview list's file dialogs by queueing the answer before the click, since the
 * dialog may ask for it while the click is still being handled.
 */
#include "support/ui/list_actions.h"

#include "support/ui/dialog_fixture.h"

namespace stemdesk::test {

bool add_files_by_hand(DialogUnderTest& w, const QStringList& files)
{
    w.log.files_answers.push_back(files);
    return w.ui.click(QStringLiteral("Add WAV Files\u2026"));
}

bool add_stems_folder(DialogUnderTest& w, const QString& folder)
{
    w.log.file_answers.push_back(folder);
    return w.ui.click(QStringLiteral("Add Folder of Stems\u2026"));
}

}  // namespace stemdesk::test
