#pragma once

// The fuzzer's bytes in the forms outside input reaches the program: text
// decoded from UTF-8 (invalid bytes replaced, as a child's output is),
// text taken as UTF-16 code units as they are (lone surrogates included,
// as JSON's "\ud800" gives them), and a file on disk for the readers,
// which open paths. A finding aborts, so that libFuzzer keeps the input.

#include <QByteArray>
#include <QString>
#include <QTemporaryFile>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace stemdesk::fuzz {

inline QString utf8_text(const std::uint8_t* data, std::size_t size)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline QString utf16_text(const std::uint8_t* data, std::size_t size)
{
    std::u16string units(size / 2, u'\0');
    std::memcpy(units.data(), data, units.size() * 2);
    return QString::fromStdU16String(units);
}

// Aborts with `what` when `ok` is false.
inline void expect(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "finding: %s\n", what);
        std::abort();
    }
}

// The path of a file that holds `data` (one file per process, rewritten
// for every input, removed at the end).
inline QString file_with(const std::uint8_t* data, std::size_t size)
{
    static QTemporaryFile file;
    static const bool opened = file.open();
    expect(opened, "cannot make the input file");
    expect(file.resize(0) && file.seek(0), "cannot empty the input file");
    expect(file.write(reinterpret_cast<const char*>(data), static_cast<qint64>(size)) == static_cast<qint64>(size) &&
               file.flush(),
           "cannot write the input file");
    return file.fileName();
}

}  // namespace stemdesk::fuzz
