// Background jobs: the start sequence shared by every job, and their teardown
// when the dialog goes away.

#include "ui/url_demucs_dialog.h"

namespace stemdesk {

URLDemucsDialog::~URLDemucsDialog() = default;

}  // namespace stemdesk
