// Silent stems: a stem whose loudest sample stays below −40 dBFS (what
// leaks into a separator's stem for an instrument the song lacks) is
// silent; a soft part played at all is not; the session takes the silent
// ones from the song's record.

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <vector>

#include "session/song_record.h"
#include "session/stem_levels.h"
#include "session/stem_session.h"
#include "support/drum_patterns.h"
#include "support/mix_stems.h"
#include "support/stem_files.h"

using namespace stemdesk;

namespace {

// One second of a 220 Hz tone peaking at `db` dBFS, with a soft chord of
// it once at `once_db` (none when NaN).
std::vector<float> tone(double db, double once_db = NAN)
{
    std::vector<float> s(48000);
    const double a = std::pow(10.0, db / 20.0);
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<float>(a * std::sin(2.0 * M_PI * 220.0 * static_cast<double>(i) / 48000.0));
    if (!std::isnan(once_db))
        s[24000] = static_cast<float>(std::pow(10.0, once_db / 20.0));
    return s;
}

}  // namespace

class TestStemLevels : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void which_stems_are_silent_data()
    {
        QTest::addColumn<std::vector<float>>("samples");
        QTest::addColumn<bool>("silent");
        QTest::newRow("digital silence") << std::vector<float>(48000, 0.0f) << true;
        QTest::newRow("what leaked in, at -55 dBFS") << tone(-55.0) << true;
        QTest::newRow("just below the mark") << tone(-40.5) << true;
        QTest::newRow("a soft part at -30 dBFS") << tone(-30.0) << false;
        QTest::newRow("one soft note in a silent stem") << tone(-70.0, -20.0) << false;
    }

    void which_stems_are_silent()
    {
        QFETCH(std::vector<float>, samples);
        QFETCH(bool, silent);
        QTemporaryDir dir;
        const QString path = test::write_mono(dir.filePath(QStringLiteral("piano.wav")), samples, 48000);
        const std::optional<double> peak = stem_peak_db(path);
        QVERIFY(peak);
        QCOMPARE(*peak < SILENT_PEAK_DB, silent);
        QCOMPARE(silent_stems(StemMap{{QStringLiteral("piano"), path}}),
                 silent ? QStringList{QStringLiteral("piano")} : QStringList{});
    }

    void an_unreadable_stem_is_not_called_silent()
    {
        QTemporaryDir dir;
        const QString path = test::write_file(dir.path(), QStringLiteral("piano.wav"), QByteArrayLiteral("not audio"));
        QVERIFY(!stem_peak_db(path));
        QVERIFY(silent_stems(StemMap{{QStringLiteral("piano"), path}}).isEmpty());
    }

    // The session knows the silent stems of the folder it shows, from the
    // song's record; a folder without one has none.
    void the_session_takes_them_from_the_record()
    {
        QTemporaryDir dir;
        const QString song = dir.filePath(QStringLiteral("Song/htdemucs_6s/Song"));
        for (const char* name : {"vocals.wav", "piano.wav"})
            test::write_stem(song, test::StemFile{QString::fromLatin1(name)});
        SongRecord r;
        r.silent = {QStringLiteral("piano")};
        QCOMPARE(write_song_record(song, r), QString());
        StemSession session(dir.path());
        session.load_folder(song);
        QCOMPARE(session.silent_roles(), QStringList{QStringLiteral("piano")});
        QTemporaryDir other;
        test::write_stem(other.path(), test::StemFile{QStringLiteral("vocals.wav")});
        session.load_folder(other.path());
        QVERIFY(session.silent_roles().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestStemLevels)
#include "test_stem_levels.moc"
