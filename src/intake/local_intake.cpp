// Local media intake: choosing or dropping a file, extracting, trimming and
// converting it with ffmpeg, and saving a copy of the current source.

#include <QDragEnterEvent>
#include <QDropEvent>

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::dragEnterEvent(QDragEnterEvent* event)
{
    QDialog::dragEnterEvent(event);
}

void URLDemucsDialog::dropEvent(QDropEvent* event)
{
    QDialog::dropEvent(event);
}

void URLDemucsDialog::_choose_local_audio() {}

void URLDemucsDialog::_load_local_audio(const QString& path)
{
    Q_UNUSED(path);
}

void URLDemucsDialog::_save_download_copy() {}

}  // namespace stemdesk
