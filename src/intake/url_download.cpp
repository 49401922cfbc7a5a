// Fetching the audio of a web page with the downloader, in the background.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_paste_clipboard() {}

void URLDemucsDialog::_start_fetch() {}

void URLDemucsDialog::_on_dl_progress(int pct, const QString& text)
{
    Q_UNUSED(pct);
    Q_UNUSED(text);
}

void URLDemucsDialog::_on_dl_finished(const QString& path)
{
    Q_UNUSED(path);
}

void URLDemucsDialog::_on_dl_error(const QString& message)
{
    Q_UNUSED(message);
}

}  // namespace stemdesk
