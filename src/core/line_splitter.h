#pragma once

#include <QByteArray>
#include <QString>
#include <QStringDecoder>
#include <QStringList>

namespace stemdesk {

// Turns a child process's output, arriving in arbitrary chunks, into lines.
// Lines end at "\r", "\n" or "\r\n" alike (a pair split across two chunks
// still counts once), so every redraw of a carriage-return progress bar is a
// line of its own. Bytes are decoded as UTF-8, invalid ones become U+FFFD.
class LineSplitter {
public:
    // The lines completed by `chunk`, without their line ends.
    QStringList feed(const QByteArray& chunk);
    // The unterminated rest at the end of the output, if any.
    QStringList finish();

private:
    QStringDecoder decoder_{QStringDecoder::Utf8};
    QString pending_;
    bool after_cr_ = false;
};

}  // namespace stemdesk
