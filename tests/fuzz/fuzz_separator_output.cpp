// A whole run's output of the separator and of pip, as they print it: the
// bytes split into lines as the child-process reader splits them, fed to
// the run's progress (the value stays in its range and never goes back),
// to the failure scan (its words name no more than a few hundred
// characters of any line) and to the set-up's reading of pip.

#include "core/line_splitter.h"
#include "core/outside_text.h"
#include "separator/demucs_setup.h"
#include "separator/demucs_failure.h"
#include "separator/demucs_progress.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

void check(const QByteArray& bytes)
{
    LineSplitter splitter;
    QStringList lines = splitter.feed(bytes);
    lines += splitter.finish();
    DemucsProgress bar(QStringLiteral("htdemucs"), 1, 2);
    DemucsOutputScan scan;
    PipProgress pip(3.2e9);
    int last = DemucsProgress::FIRST_PCT;
    int pip_last = 0;
    for (const QString& line : lines) {
        const DemucsProgress::Report now = bar.feed(clean_progress_text(line));
        expect(now.percent >= last && now.percent <= DemucsProgress::LAST_RUNNING_PCT, "the bar went back or out");
        last = now.percent;
        scan.add(line);
        if (const auto got = pip.feed(line)) {
            expect(got->percent >= pip_last && got->percent <= 100, "the set-up's bar went back or out");
            pip_last = got->percent;
        }
    }
    DemucsRunFacts facts;
    facts.model = QStringLiteral("htdemucs");
    facts.command = QStringLiteral("demucs");
    const QString words = demucs_failure_text(facts, scan);
    expect(scan.detail().size() <= 300 && scan.tail().size() <= 8 * 301, "the failure's words grew with the input");
    expect(words.isValidUtf16(), "failure words of invalid UTF-16");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size)));
    return 0;
}
