#include "core/outside_text.h"

#include <QRegularExpression>

namespace stemdesk {

QString with_valid_utf16(const QString& text)
{
    if (text.isValidUtf16())
        return text;
    QString out = text;
    for (qsizetype i = 0; i < out.size(); ++i) {
        // The bound is tested first, so a high surrogate at the very end counts as lone.
        if (out.at(i).isHighSurrogate() && i + 1 < out.size() && out.at(i + 1).isLowSurrogate())
            ++i;  // a pair
        else if (out.at(i).isSurrogate())
            out[i] = QChar::ReplacementCharacter;
    }
    return out;
}

bool is_control_char(QChar c)
{
    const char16_t u = c.unicode();
    return u < 0x20 || (u >= 0x7F && u <= 0x9F);
}

bool is_layout_char(QChar c)
{
    const char16_t u = c.unicode();
    return u == 0x061C || u == 0x200E || u == 0x200F || (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) ||
           u == 0x2028 || u == 0x2029;
}

QString printable_text(const QString& text)
{
    QString out = with_valid_utf16(text);
    for (QChar& c : out) {
        if ((is_control_char(c) && c != QLatin1Char('\n')) || is_layout_char(c))
            c = QLatin1Char('?');
    }
    return out;
}

QString one_line_text(const QString& text)
{
    QString out = printable_text(text);
    out.replace(QLatin1Char('\n'), QLatin1Char('?'));
    return out;
}

QString title_text(const QString& text)
{
    // Tabs, line breaks and the line and paragraph separators are white
    // space a title may hold; on one line they are a blank.
    static const QRegularExpression breaks(QStringLiteral("[\\t\\n\\r\\x{0b}\\x{0c}\\x{85}\\x{2028}\\x{2029}]+"));
    QString out = with_valid_utf16(text);
    out.replace(breaks, QStringLiteral(" "));
    return one_line_text(out.trimmed());
}

QString clean_progress_text(const QString& line)
{
    if (line.isEmpty())
        return QString();
    // CSI ("ESC [", or the single C1 byte 0x9B) and OSC ("ESC ]" up to BEL
    // or "ESC \"), e.g. colours, cursor moves and window titles.
    static const QRegularExpression escapes(QStringLiteral(
        "(?:\\x1b\\[|\\x{9b})[0-?]*[ -/]*[@-~]|(?:\\x1b\\]|\\x{9d})[^\\x07\\x1b\\x{9c}]*(?:\\x07|\\x1b\\\\|\\x{9c})"));
    // Repaired first because QRegularExpression does not match in invalid UTF-16. Escapes go
    // before printable_text(), which would turn their ESC into "?" and leave the rest visible.
    QString s = with_valid_utf16(line);
    s.remove(escapes);
    return printable_text(s.trimmed());
}

bool says_disk_full(const QString& text)
{
    return text.contains(FULL_DISK_TEXT, Qt::CaseInsensitive) || text.contains(QLatin1String("[Errno 28]")) ||
           text.contains(QLatin1String("not enough space on the disk"), Qt::CaseInsensitive);
}

}  // namespace stemdesk
