#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace stemdesk {

// Turns a child process's output, arriving in arbitrary chunks, into lines.
// Lines end at "\r", "\n" or "\r\n" alike (a pair split across two chunks
// still counts once), so every redraw of a carriage-return progress bar is a
// line of its own. Bytes are decoded as UTF-8, invalid ones become U+FFFD,
// and the result does not depend on where the chunks were cut: a character
// split across two chunks is decoded whole, and a broken one never eats the
// byte that follows it.
//
// A line longer than MAX_LINE_CHARS is cut there and marked with
// LINE_CUT_MARK; the rest of it, up to its line end, is dropped as it
// comes, so that output without line ends never piles up in memory.
class LineSplitter {
public:
    // About a megabyte of text.
    static constexpr qsizetype MAX_LINE_CHARS = qsizetype(1) << 20;
    static inline const QString LINE_CUT_MARK = QStringLiteral("\u2026 [line cut: longer than 1 MB]");

    // The lines completed by `chunk`, without their line ends.
    QStringList feed(const QByteArray& chunk);
    // The unterminated rest at the end of the output, if any.
    QStringList finish();

private:
    void split_into(const QString& text, QStringList& lines);
    void end_line(QStringList& lines);

    // The start of a character whose last bytes have not arrived yet.
    QByteArray held_;
    QString pending_;
    bool after_cr_ = false;
    // The line in pending_ was cut at MAX_LINE_CHARS.
    bool cut_ = false;
};

// How many bytes at the end of `bytes` are the beginning of a UTF-8
// character that more bytes could still complete (0 to 3). Bytes that can
// no longer become a valid character do not count.
qsizetype incomplete_utf8_tail(const QByteArray& bytes);

}  // namespace stemdesk
