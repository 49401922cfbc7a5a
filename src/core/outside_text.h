#pragma once

// Text that comes from other programs and other places (progress lines,
// messages, page titles, file names), made fit to show in the window and
// to print on a terminal. Stateless; safe on any thread.

#include <QString>

namespace stemdesk {

// `text` with every lone surrogate (invalid UTF-16, e.g. from a JSON
// "\ud800" escape) replaced by U+FFFD; pairs are kept.
QString with_valid_utf16(const QString& text);

// Whether `c` is a control character (C0, DEL or C1).
bool is_control_char(QChar c);

// Whether `c` changes the direction or the lines of what follows it: the
// bidirectional formatting characters (U+061C, U+200E, U+200F, U+202A to
// U+202E, U+2066 to U+2069) and the line and paragraph separators (U+2028,
// U+2029). A title could use them to show a file name the other way round.
bool is_layout_char(QChar c);

// `text` fit to show and print: invalid UTF-16 replaced as
// with_valid_utf16() does, every control character but "\n" and every
// layout character shown as "?", so that no terminal escape (colours,
// titles, screen clears) and no change of direction is passed on.
QString printable_text(const QString& text);

// printable_text() on one line: a line break shown as "?" too. For names
// and paths of outside origin that are printed one to a line.
QString one_line_text(const QString& text);

// A title or a name from outside as one line: runs of white space and line
// breaks become one blank, the rest as printable_text().
QString title_text(const QString& text);

// A line of another program's output as a progress text: its CSI and OSC
// terminal escapes removed, white space around it trimmed, the rest
// printable_text().
QString clean_progress_text(const QString& line);

// The system's text for a full disk (ENOSPC), as other programs print it.
inline const QString FULL_DISK_TEXT = QStringLiteral("No space left on device");

// Whether a message of ours or of another program says that the disk was
// full (the system's text, Python's "[Errno 28]", Windows' wording).
bool says_disk_full(const QString& text);

}  // namespace stemdesk
