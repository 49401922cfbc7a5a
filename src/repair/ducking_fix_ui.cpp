// "Fix Kick Ducking": the repair job's button, start and results.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_update_fix_ducking_button_enabled() {}

void URLDemucsDialog::_start_ducking_fix() {}

void URLDemucsDialog::_on_ducking_fix_progress(int pct, const QString& text)
{
    Q_UNUSED(pct);
    Q_UNUSED(text);
}

void URLDemucsDialog::_on_ducking_fix_finished(const StemMap& repaired_paths)
{
    Q_UNUSED(repaired_paths);
}

void URLDemucsDialog::_on_ducking_fix_error(const QString& message)
{
    Q_UNUSED(message);
}

}  // namespace stemdesk
