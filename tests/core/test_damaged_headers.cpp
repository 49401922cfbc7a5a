// Sound files whose header libsndfile would never finish reading: a WAV
// whose LIST chunk (or INFO chunk) has a part claiming a size that wraps around in 32 bits
// keeps libsndfile 1.2.0's sf_open busy for good (72 bytes are enough).
// The reader refuses it at once, saying why; the command line ends with
// that message instead of hanging; sound LIST chunks still read.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cstdint>
#include <vector>

#include "audio/riff_header.h"
#include "audio/sound_file.h"
#include "support/media.h"
#include "support/processes.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

QByteArray le32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i)
        b[i] = static_cast<char>((v >> (8 * i)) & 0xff);
    return b;
}

// A mono 8 kHz 16-bit WAV with a `chunk` (LIST or INFO) of `list`, the
// bytes `after` it, and two frames.
QByteArray wav_with_list(const QByteArray& chunk, const QByteArray& list, const QByteArray& after = {})
{
    const QByteArray fmt = QByteArray::fromHex("01000100401f0000803e00000200" "1000");
    QByteArray riff = QByteArrayLiteral("WAVE") + "fmt " + le32(16) + fmt + chunk + le32(std::uint32_t(list.size())) +
                      list + after + "data" + le32(4) + QByteArray(4, '\0');
    return QByteArrayLiteral("RIFF") + le32(std::uint32_t(riff.size())) + riff;
}

// A part of a LIST chunk: its marker, the size it claims, its bytes.
QByteArray part(const char* marker, std::uint32_t size, const QByteArray& payload)
{
    return QByteArray(marker, 4) + le32(size) + payload;
}

std::vector<std::uint8_t> bytes(const QByteArray& b)
{
    return {b.cbegin(), b.cend()};
}

}  // namespace

class TestDamagedHeaders : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

private Q_SLOTS:
    void list_parts_data()
    {
        QTest::addColumn<QByteArray>("chunk");
        QTest::addColumn<QByteArray>("list");
        QTest::addColumn<QByteArray>("after");  // what follows the chunk in the file
        QTest::addColumn<bool>("damaged");
        const QByteArray info = QByteArrayLiteral("INFO");
        const QByteArray list_chunk = QByteArrayLiteral("LIST");
        // libsndfile reads a part the chunk's end cuts in two on past it.
        QTest::newRow("a part cut by the chunk's end wraps around after it")
            << list_chunk << info + QByteArrayLiteral("ab") << QByteArrayLiteral("cd") + le32(0xfffffff8u) << true;
        QTest::newRow("a title") << list_chunk << info + part("INAM", 6, QByteArray("Song!\0", 6)) << QByteArray() << false;
        QTest::newRow("a part of its own kind") << list_chunk << info + part("abcd", 2, "xy") << QByteArray() << false;
        QTest::newRow("a part too big for the chunk") << list_chunk << info + part("abcd", 4000, "xy") << QByteArray() << false;
        QTest::newRow("a part that wraps around") << list_chunk << info + part("abcd", 0xfffffff8u, "xxxx") << QByteArray() << true;
        QTest::newRow("an odd size that wraps around once rounded") << list_chunk << info + part("abcd", 0xfffffff7u, "xxxx")
                                                                     << QByteArray() << true;
        QTest::newRow("four zero bytes end the walk") << list_chunk << info + QByteArray(4, '\0') + part("abcd", 0xfffffff8u, "")
                                                      << QByteArray() << false;
        // An INFO chunk on its own is walked like a LIST chunk.
        QTest::newRow("an INFO chunk whose part wraps around")
            << info << part("abcd", 0xfffffff8u, "xxxx") << QByteArray() << true;
        QTest::newRow("an INFO chunk with a title")
            << info << part("INAM", 6, QByteArray("Song!\0", 6)) << QByteArray() << false;
        QTest::newRow("a cut chunk") << list_chunk << info + QByteArrayLiteral("ab") << QByteArray() << false;
    }

    void list_parts()
    {
        QFETCH(QByteArray, chunk);
        QFETCH(QByteArray, list);
        QFETCH(QByteArray, after);
        QFETCH(bool, damaged);
        QCOMPARE(!riff_list_problem(bytes(list + after), std::size_t(list.size())).isEmpty(), damaged);
        // The same in a whole file, and through the reader.
        const QString path = dir_.filePath(QString::fromLatin1(QTest::currentDataTag()) + QStringLiteral(".wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(wav_with_list(chunk, list, after));
        file.close();
        QCOMPARE(!riff_file_problem(path).isEmpty(), damaged);
        if (damaged) {
            try {
                SoundFileReader reader(path);
                QFAIL("opened a header libsndfile never finishes");
            } catch (const std::runtime_error& e) {
                QVERIFY2(QString::fromUtf8(e.what()).contains(QStringLiteral("its header is damaged")), e.what());
            }
        } else {
            SoundFileReader reader(path);
            QCOMPARE(reader.channels(), 1);
        }
    }

    // An MP3 cut short after its first frames is called that, not "not a
    // regular file (possibly a pipe?)", as libsndfile puts it.
    void a_cut_short_mp3_is_called_so()
    {
        const QString whole = dir_.filePath(QStringLiteral("whole.mp3"));
        QVERIFY(make_tone_mp3(whole, 2.0));
        QFile in(whole);
        QVERIFY(in.open(QIODevice::ReadOnly));
        const QString cut = dir_.filePath(QStringLiteral("coup\u00e9.mp3"));
        QFile out(cut);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(in.read(200));
        out.close();
        try {
            SoundFileReader reader(cut);
            QFAIL("a cut-short MP3 was read");
        } catch (const std::runtime_error& e) {
            const QString said = QString::fromUtf8(e.what());
            QVERIFY2(said.contains(QStringLiteral("it is cut short or damaged")) && said.contains(cut), qPrintable(said));
            QVERIFY2(!said.contains(QStringLiteral("pipe")), qPrintable(said));
        }
    }

    // The command line says so and ends (it used to spin for good, past
    // Ctrl+C).
    void the_command_line_ends()
    {
        const QString path = dir_.filePath(QStringLiteral("d\u00e9g\u00e2t.wav"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(wav_with_list(QByteArrayLiteral("LIST"), QByteArrayLiteral("INFO") + part("abcd", 0xfffffff8u, "xxxx")));
        file.close();
        const CliResult r = run_stemdesk_cli({QStringLiteral("tempo"), path});
        QCOMPARE(r.exit_code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("its header is damaged")), qPrintable(r.err));
    }
};

QTEST_GUILESS_MAIN(TestDamagedHeaders)
#include "test_damaged_headers.moc"
