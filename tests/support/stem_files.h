#pragma once

// Files for the stem tests: names as they turn up in real musicians'
// folders, small files written in one call.

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace stemdesk::test {

// A file name of exactly `bytes` bytes in UTF-8 (255 is the usual limit of
// one name): `head`, then accented letters and, for an odd remainder, one
// "x", then `tail`. Empty when head and tail alone are too long.
QString name_of_utf8_length(const QString& head, const QString& tail, int bytes = 255);

// Writes `bytes` to `folder`/`name` (creating missing folders) and answers
// the full path, or an empty text when it could not be written.
QString write_file(const QString& folder, const QString& name, const QByteArray& bytes = QByteArrayLiteral("RIFF"));

// Each stem's file name with `ext` (".wav"): {"bass", "drums"} gives
// {"bass.wav", "drums.wav"}.
QStringList stem_file_names(const QStringList& stems, const char* ext);

}  // namespace stemdesk::test
