// "Extract Stems": running the separator in the background.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_start_separate() {}

void URLDemucsDialog::_on_dm_progress(int pct, const QString& text)
{
    Q_UNUSED(pct);
    Q_UNUSED(text);
}

void URLDemucsDialog::_on_dm_finished(const StemMap& stems, int source_nonce)
{
    Q_UNUSED(stems);
    Q_UNUSED(source_nonce);
}

void URLDemucsDialog::_on_dm_error(const QString& message, int source_nonce)
{
    Q_UNUSED(message);
    Q_UNUSED(source_nonce);
}

}  // namespace stemdesk
