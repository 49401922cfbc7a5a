// Names from outside (page titles, file names, typed subfolders): the
// sanitiser always gives one plain, visible folder name, and a typed
// subfolder that is accepted stays below the recordings folder.

#include <QDir>

#include "core/outside_text.h"
#include "session/song_rules.h"
#include "fuzz_input.h"

using namespace stemdesk;
using namespace stemdesk::fuzz;

namespace {

// Aborts at the first broken rule, so one run of the fuzzer covers the sanitiser, the subfolder
// check and printable_text on the same text. Each input passes through twice, decoded as UTF-8 and
// as UTF-16, and nothing is kept between calls.
void check(const QString& text)
{
    const QString name = subfolder_name_from(text);
    expect(is_plain_folder_name(name), "the sanitiser gave no plain folder name");
    expect(!name.startsWith(QLatin1Char('.')), "the sanitiser gave a hidden folder");
    expect(name.toUtf8().size() <= MAX_FOLDER_NAME_BYTES, "the sanitiser gave a name too long");

    if (output_subfolder_problem(text).isEmpty()) {
        expect(!QDir::isAbsolutePath(text), "an absolute subfolder accepted");
        // Splitting keeps empty parts, so "a//b" gives "a", "" and "b", and an accepted text
        // cannot contain a doubled slash. Trimming makes " .. " count as "..".
        for (const QString& part : text.split(QLatin1Char('/'))) {
            const QString trimmed = part.trimmed();
            expect(!trimmed.isEmpty() && trimmed != QLatin1String(".") && trimmed != QLatin1String(".."),
                   "a subfolder accepted that leaves its root");
            expect(part.isValidUtf16(), "a subfolder of invalid UTF-16 accepted");
            expect(part.toUtf8().size() <= MAX_NAME_BYTES, "a subfolder with a name too long accepted");
            for (const QChar c : part)
                expect(!is_control_char(c), "a subfolder with a control character accepted");
        }
    }

    const QString shown = printable_text(text);
    expect(shown.size() == text.size() && shown.isValidUtf16(), "printable text changed length or stayed invalid");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    check(utf8_text(data, size));
    // Lone surrogates reach the checks only this way, since decoding UTF-8 replaces invalid bytes.
    // An odd last byte is dropped.
    check(utf16_text(data, size));
    return 0;
}
