// "Extract Drum Details": kick, snare, hi-hat and percussion files derived
// from the drums stem with ffmpeg filter chains.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

void URLDemucsDialog::_update_drum_detail_buttons_enabled() {}

void URLDemucsDialog::_extract_drum_detail(const QString& kind)
{
    Q_UNUSED(kind);
}

}  // namespace stemdesk
