// The repair's sound files on disk: loading at the working rate, the errors
// for files that cannot be read, and writing 24-bit WAV files safely.

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include "core/tools.h"
#include "repair/duck_audio.h"
#include "audio/resample.h"
#include "audio/stem_source.h"
#include "support/duck_fixtures.h"
#include "support/test_support.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Writes small sound files into one temporary folder, runs them through load_duck_audio,
// StemSource or save_duck_audio, and compares the outcome with what read_sound finds on disk. A
// slot ending in _data fills a table, and Qt then calls the slot of the same name once per row.
// The rows share the folder, so file names have to be chosen with other tests in mind, and they
// share the HAS_HQ_RESAMPLER flag, which is cleared between rows. The failure tests check both the
// error text and what is left in the folder.
QByteArray file_bytes(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns a copy, so the samples outlive the temporary StoredSound that read_sound gives at the
// call.
std::vector<float> stored_as_float(const StoredSound& s)
{
    return s.signal.data;
}

}  // namespace

class TestDuckAudio : public QObject {
    Q_OBJECT

    QTemporaryDir dir_;

    // Joins the name to the folder and creates nothing, so it also serves for files that must not
    // exist.
    QString path(const QString& name) const { return dir_.filePath(name); }

private Q_SLOTS:
    // Qt runs this before the tests, and a skip or failure here keeps the rest from running.
    void initTestCase()
    {
        if (!sound_files_supported())
            QSKIP("built without libsndfile");
        QVERIFY(dir_.isValid());
    }

    // Runs after each row, so a resampler chosen by one row of other_rates_are_converted does not
    // carry over to the next test.
    void cleanup() { HAS_HQ_RESAMPLER = false; }

    void files_at_the_working_rate_load_unchanged_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("channels");
        QTest::addColumn<int>("format");  // a SoundFileFormat, or -1: 8-bit made by ffmpeg
        QTest::newRow("mono 16-bit") << "mono.wav" << 1 << int(SoundFileFormat::wav_pcm_16);
        QTest::newRow("stereo 16-bit") << "stereo16.wav" << 2 << int(SoundFileFormat::wav_pcm_16);
        QTest::newRow("stereo 24-bit") << "stereo24.wav" << 2 << int(SoundFileFormat::wav_pcm_24);
        QTest::newRow("three channels FLAC") << "three.flac" << 3 << int(SoundFileFormat::flac_pcm_16);
        QTest::newRow("stereo float") << "float.wav" << 2 << int(SoundFileFormat::wav_float);
        QTest::newRow("stereo 8-bit") << "eight.wav" << 2 << -1;
    }

    // Whichever way a format is read (integer samples as 32-bit floats,
    // others as doubles), the samples are libsndfile's doubles in 32-bit,
    // and the drums' mono is their mean.
    void files_at_the_working_rate_load_unchanged()
    {
        QFETCH(QString, name);
        QFETCH(int, channels);
        QFETCH(int, format);
        const QString file = path(name);
        const Signal tone = sine_signal(40000, channels, 48000, 440, 0.7);
        if (format >= 0) {
            write_sound(file, tone, 48000, SoundFileFormat(format));
        } else {
            // The 8-bit file takes two steps: an ordinary WAV is written first, then ffmpeg
            // converts it to unsigned 8-bit samples.
            const QString source = path(QStringLiteral("eight_source.wav"));
            write_sound(source, tone, 48000);
            QVERIFY(run_ffmpeg({QStringLiteral("-i"), source, QStringLiteral("-c:a"), QStringLiteral("pcm_u8"), file}));
        }
        // The expected values come from the file and not from the tone, because storing as 8, 16
        // or 24-bit integers rounds the samples.
        const std::vector<float> stored = stored_as_float(read_sound(file));
        const Signal loaded = load_duck_audio(file, 48000);
        QCOMPARE(loaded.channels, channels);
        QCOMPARE(loaded.data, stored);

        StemSource mono(file, 48000, StemSource::Layout::mono);
        // One frame more than the file holds: a result of 40000 then shows that reading stopped at
        // the end of the file and not at the end of the buffer.
        std::vector<float> got(40000 + 1);
        QCOMPARE(mono.read(got.data(), got.size()), std::size_t(40000));
        for (std::size_t i = 0; i < 40000; ++i) {
            float sum = 0.0f;
            for (int c = 0; c < channels; ++c)
                sum += stored[i * std::size_t(channels) + std::size_t(c)];
            // Summed in 32-bit in channel order, then divided once. Frame 2 of three channels uses
            // stored values 6, 7 and 8. Qt compares single floats with a small relative tolerance,
            // while the vectors above must be equal.
            QCOMPARE(got[i], sum / float(channels));
        }
    }

    void six_channels_stay_six()
    {
        const QString file = path(QStringLiteral("six.flac"));
        write_sound(file, sine_signal(1000, 6, 48000, 440, 0.5), 48000, SoundFileFormat::flac_pcm_16);
        const Signal loaded = load_duck_audio(file, 48000);
        QCOMPARE(loaded.channels, 6);
        QCOMPARE(loaded.frames(), std::size_t(1000));
    }

    void other_rates_are_converted_data()
    {
        QTest::addColumn<bool>("hq");
        QTest::addColumn<int>("file_sr");
        QTest::addColumn<int>("expected");
        // 44100 × 160 / 147 is exactly 48000, but the two resamplers end one frame apart here, so
        // the expected length is given per row.
        QTest::newRow("44.1k polyphase") << false << 44100 << 48000;
        QTest::newRow("44.1k hq") << true << 44100 << 48001;
        QTest::newRow("96k polyphase") << false << 96000 << 48000;
        QTest::newRow("96k hq") << true << 96000 << 48000;
    }

    void other_rates_are_converted()
    {
        QFETCH(bool, hq);
        QFETCH(int, file_sr);
        QFETCH(int, expected);
        // The resampler has to be chosen before the load, which converts while it reads.
        if (!select_resampler(hq))
            QSKIP("built without libsoxr");
        // One second of stereo at the file's rate.
        const QString file = path(QStringLiteral("rate_%1.wav").arg(file_sr));
        write_sound(file, kick_signal(std::size_t(file_sr), 2, file_sr, 0.25), file_sr);
        const Signal loaded = load_duck_audio(file, 48000);
        QCOMPARE(loaded.channels, 2);
        QCOMPARE(loaded.frames(), std::size_t(expected));
        // The frame count worked out without loading must agree with the loaded length, including
        // the extra frame of the 44.1k hq row.
        QCOMPARE(duck_audio_frames(file, 48000), std::size_t(expected));
        // Converting while reading gives what converting the whole signal gives.
        const StoredSound stored = read_sound(file);
        const Signal whole = resample_if_needed(Signal{stored_as_float(stored), 2}, file_sr, 48000);
        // A tolerance of 0 asks for identical samples; widening the floats to double does not
        // change them. An empty string means no difference.
        QCOMPARE(compare_close(loaded.data, std::vector<double>(whole.data.begin(), whole.data.end()), 0.0),
                 QString());
    }

    void unreadable_files_fail_naming_the_file_data()
    {
        QTest::addColumn<QByteArray>("content");  // empty name: no file at all
        QTest::addColumn<QString>("reason");
        // A null QByteArray means that no file is written, while the "empty" row's QByteArray("")
        // is not null and makes a file of zero bytes.
        QTest::newRow("missing") << QByteArray() << QStringLiteral("No such file");
        QTest::newRow("not audio") << QByteArray("just some text, not a sound file\n") << QString();
        QTest::newRow("empty") << QByteArray("") << QString();
        // The length 16 is needed because the text contains zero bytes; without it the array would
        // end after 5 bytes.
        QTest::newRow("truncated header") << QByteArray("RIFF\x24\x00\x00\x00WAVEfmt ", 16) << QString();
    }

    void unreadable_files_fail_naming_the_file()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, reason);
        const QString file = path(QStringLiteral("bad %1.wav").arg(QTest::currentDataTag()));
        if (!content.isNull()) {
            // The inner scope closes the file, so its content is on disk before it is loaded.
            QFile f(file);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        try {
            load_duck_audio(file, 48000);
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            const QString text = QString::fromUtf8(e.what());
            QVERIFY2(text.contains(file), qPrintable(text));
            // An empty reason is contained in every text, so those rows check just the file name
            // and the ending.
            QVERIFY2(text.contains(reason), qPrintable(text));
            // A message ending in ": " would be one whose cause was left blank.
            QVERIFY2(!text.endsWith(QStringLiteral(": ")), qPrintable(text));
        }
    }

    void writing_clips_and_stores_24_bit()
    {
        const QString file = path(QStringLiteral("clip.wav"));
        save_duck_audio(file, Signal{{1.5f, -2.0f, 0.5f, -0.25f}, 2}, 48000);
        QCOMPARE(wav_bits_per_sample(file), 24);
        const StoredSound stored = read_sound(file);
        QCOMPARE(stored.sr, 48000);
        QCOMPARE(stored.signal.channels, 2);
        const std::vector<double> full_scale = {1.0, -1.0, 0.5, -0.25};
        // The tolerance is two 24-bit steps of 1/8388608. The highest 24-bit value is
        // 8388607/8388608, so 1.0 itself cannot be stored.
        QCOMPARE(compare_close(stored.signal.data, full_scale, 2.0 / 8388608.0), QString());
    }

    void writing_creates_folders_and_replaces_files()
    {
        const QString file = path(QStringLiteral("new/deeper/out.wav"));
        save_duck_audio(file, constant_signal(100, 6, 0.25f), 48000);
        // The second sound is shorter: 50 frames of 6 channels must leave exactly 300 values, with
        // nothing of the first 600 behind them.
        save_duck_audio(file, constant_signal(50, 6, 0.5f), 48000);
        const StoredSound stored = read_sound(file);
        QCOMPARE(stored.signal.channels, 6);
        QCOMPARE(stored.signal.data, std::vector<float>(300, 0.5f));
        // The listing also shows that no temporary file stays beside the result.
        QCOMPARE(folder_entries(path(QStringLiteral("new/deeper"))), QStringList{QStringLiteral("out.wav")});
    }

    void folder_that_cannot_be_made_fails()
    {
        // A plain file stands where a folder is needed, so creating "sub" below it must fail.
        const QString blocker = path(QStringLiteral("plainfile"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        try {
            save_duck_audio(blocker + QStringLiteral("/sub/out.wav"), constant_signal(10, 2, 0.f), 48000);
            QFAIL("no failure");
        } catch (const std::runtime_error& e) {
            QVERIFY2(QString::fromUtf8(e.what()).contains(blocker), e.what());
        }
    }

    void failed_write_keeps_the_previous_file_data()
    {
        // Written data is buffered in blocks of 1 MiB: a short file fails
        // when it is completed, a long one while its samples are written.
        QTest::addColumn<int>("seconds");
        // One second of 24-bit stereo is 48000 × 2 × 3 = 288000 bytes, below one block of 1048576.
        // Four seconds are 1152000 bytes, so a block goes out before the end.
        QTest::newRow("fails on completion") << 1;
        QTest::newRow("fails while writing") << 4;
    }

    void failed_write_keeps_the_previous_file()
    {
        QFETCH(int, seconds);
#ifndef Q_OS_UNIX
        QSKIP("needs a file size limit to make a write fail midway");
#else
        // A folder per row keeps the listing at the end free of the other row's files.
        const QString folder = path(QStringLiteral("atomic%1").arg(seconds));
        const QString file = folder + QStringLiteral("/vocals_repaired.wav");
        // Written before the limit is set; its 6000 bytes of samples are the content that must
        // survive.
        save_duck_audio(file, constant_signal(1000, 2, 0.25f), 48000);
        const QByteArray good = file_bytes(file);

        // A file size limit makes the write fail after 64 KiB, as a full
        // disk would; the process is told by an error, not a signal.
        QString error;
        {
            const FileSizeLimit limit(64 * 1024);
            QVERIFY(limit.active());
            try {
                save_duck_audio(file, sine_signal(std::size_t(48000 * seconds), 2, 48000, 440, 0.5), 48000);
            } catch (const std::runtime_error& e) {
                error = QString::fromUtf8(e.what());
            }
        }

        // If nothing was thrown, error is still empty and this check fails.
        QVERIFY2(error.contains(file) && error.contains(QStringLiteral("File too large")), qPrintable(error));
        QCOMPARE(file_bytes(file), good);
        QCOMPARE(folder_entries(folder), QStringList{QStringLiteral("vocals_repaired.wav")});
#endif
    }
};

QTEST_GUILESS_MAIN(TestDuckAudio)
#include "test_duck_audio.moc"
