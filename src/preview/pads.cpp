// Quick-play pads and segment playback on the dialog's own player.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_update_quick_pads_enabled() {}

void URLDemucsDialog::_play_quick_stem(const QString& key)
{
    Q_UNUSED(key);
}

void URLDemucsDialog::_play_segment() {}

void URLDemucsDialog::_stop_segment() {}

void URLDemucsDialog::_on_position_changed(qint64 position_ms)
{
    Q_UNUSED(position_ms);
}

}  // namespace stemdesk
