#include "core/line_splitter.h"

namespace stemdesk {

namespace {

bool is_continuation(unsigned char b)
{
    return (b & 0xC0) == 0x80;
}

// For a lead byte: how many continuation bytes it needs and the range the
// first of them must lie in (UTF-8 excludes overlong forms and surrogates
// through that range). Zero needed for bytes that cannot lead a sequence.
struct Lead {
    int needed = 0;
    unsigned char first_min = 0x80;
    unsigned char first_max = 0xBF;
};

Lead lead_of(unsigned char b)
{
    if (b >= 0xC2 && b <= 0xDF)
        return {1, 0x80, 0xBF};
    if (b == 0xE0)
        return {2, 0xA0, 0xBF};
    if (b == 0xED)
        return {2, 0x80, 0x9F};
    if (b >= 0xE1 && b <= 0xEF)
        return {2, 0x80, 0xBF};
    if (b == 0xF0)
        return {3, 0x90, 0xBF};
    if (b >= 0xF1 && b <= 0xF3)
        return {3, 0x80, 0xBF};
    if (b == 0xF4)
        return {3, 0x80, 0x8F};
    return {};
}

}  // namespace

qsizetype incomplete_utf8_tail(const QByteArray& bytes)
{
    const qsizetype n = bytes.size();
    // A character has at most three bytes after its lead.
    for (qsizetype back = 1; back <= 4 && back <= n; ++back) {
        const auto b = static_cast<unsigned char>(bytes.at(n - back));
        if (is_continuation(b))
            continue;
        const Lead lead = lead_of(b);
        const qsizetype have = back - 1;
        if (lead.needed == 0 || have >= lead.needed)
            return 0;  // ASCII, a complete character or a byte that leads nothing
        if (have >= 1) {
            const auto first = static_cast<unsigned char>(bytes.at(n - back + 1));
            if (first < lead.first_min || first > lead.first_max)
                return 0;  // already broken: the decoder replaces it now
        }
        return back;
    }
    return 0;
}

QStringList LineSplitter::feed(const QByteArray& chunk)
{
    QByteArray bytes = held_ + chunk;
    const qsizetype keep = incomplete_utf8_tail(bytes);
    held_ = bytes.right(keep);
    bytes.chop(keep);
    // A fresh decode each time: a decoder that carries state across calls
    // has been seen to swallow the byte after an invalid sequence.
    QStringList lines;
    split_into(QString::fromUtf8(bytes), lines);
    return lines;
}

QStringList LineSplitter::finish()
{
    QStringList lines;
    split_into(QString::fromUtf8(held_), lines);
    held_.clear();
    if (!pending_.isEmpty())
        end_line(lines);
    after_cr_ = false;
    return lines;
}

void LineSplitter::end_line(QStringList& lines)
{
    if (cut_)
        pending_ += LINE_CUT_MARK;
    lines.append(pending_);
    pending_.clear();
    cut_ = false;
}

void LineSplitter::split_into(const QString& text, QStringList& lines)
{
    for (const QChar c : text) {
        if (c == QLatin1Char('\n')) {
            if (after_cr_) {
                after_cr_ = false;  // second half of "\r\n"
                continue;
            }
            end_line(lines);
        } else if (c == QLatin1Char('\r')) {
            end_line(lines);
            after_cr_ = true;
            continue;
        } else if (cut_) {
            // The rest of a line that was cut goes.
        } else if (pending_.size() < MAX_LINE_CHARS) {
            pending_.append(c);
        } else {
            cut_ = true;
            // Never half a surrogate pair at the cut.
            if (pending_.back().isHighSurrogate())
                pending_.chop(1);
        }
        after_cr_ = false;
    }
}

}  // namespace stemdesk
