#pragma once

#include <QString>

namespace stemdesk {

// Copies `source` to `target` byte for byte, keeping the source's
// modification and access times and its permission bits, and replacing an
// existing target. The bytes go to a temporary file in the target's folder
// that is renamed over the target only when complete, so a failed copy never
// leaves a truncated target behind. A copy onto the source itself is refused.
// Gives an empty text on success, otherwise the failure's text.
QString copy_file_preserving(const QString& source, const QString& target);

}  // namespace stemdesk
