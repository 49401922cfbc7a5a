// A child's output cut into chunks: the same lines wherever the cuts fall,
// none longer than the cap, all valid UTF-16.

#include "core/line_splitter.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 1)
        return 0;
    // The first byte chooses the chunks' size, 1 to 256 bytes.
    const auto chunk = static_cast<qsizetype>(data[0]) + 1;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 1), static_cast<qsizetype>(size - 1));

    LineSplitter whole;
    QStringList lines = whole.feed(bytes);
    lines += whole.finish();
    LineSplitter pieces;
    QStringList chunked;
    for (qsizetype at = 0; at < bytes.size(); at += chunk)
        chunked += pieces.feed(bytes.mid(at, chunk));
    chunked += pieces.finish();

    expect(lines == chunked, "the lines depend on where the chunks were cut");
    for (const QString& line : lines) {
        expect(line.size() <= LineSplitter::MAX_LINE_CHARS + LineSplitter::LINE_CUT_MARK.size(), "a line past the cap");
        expect(line.isValidUtf16(), "a line of invalid UTF-16");
        expect(!line.contains(QLatin1Char('\n')) && !line.contains(QLatin1Char('\r')), "a line end inside a line");
    }
    return 0;
}
