#pragma once

// Text that comes from other programs (progress lines, messages), made fit
// to show. Stateless; safe on any thread.

#include <QRegularExpression>
#include <QString>

namespace stemdesk {

// One ECMA-48 CSI escape sequence ("\x1b[...m" and friends).
const QRegularExpression& ansi_re();

// Terminal escapes removed, surrounding white space trimmed.
QString clean_progress_text(const QString& line);

}  // namespace stemdesk
