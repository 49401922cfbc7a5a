// Whether an MP3's start counts its frames (a Xing or Info frame first, as
// LAME writes it): built frames of each MPEG version and channel mode,
// behind ID3v2 tags or junk, and the real files ffmpeg writes with and
// without the tag.

#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <vector>

#include "audio/mp3_header.h"
#include "support/test_support.h"

using namespace stemdesk;

namespace {

using Bytes = std::vector<std::uint8_t>;

// A frame header of MPEG `version` (1, 2 or 25 for 2.5), layer III, 128
// kbit/s (index 9), 44.1 kHz (index 0), then zeroed side information of
// the size its kind has, then `tag` with the flags' last byte `flags`.
Bytes frame(int version, bool mono, const char* tag, std::uint8_t flags, bool crc = false)
{
    // The two version bits are 3 for MPEG 1, 2 for MPEG 2 and 0 for 2.5; the value 1 is reserved
    // and is not built here.
    const std::uint8_t version_bits = version == 1 ? 3 : version == 2 ? 2 : 0;
    // The lowest bit of the second byte is inverted: 1 means no CRC. MPEG 1 gives 0xFB without a
    // CRC and 0xFA with one; MPEG 2 without one gives 0xF3.
    Bytes b = {0xFF, static_cast<std::uint8_t>(0xE0 | (version_bits << 3) | (1 << 1) | (crc ? 0 : 1)), 0x90,
               static_cast<std::uint8_t>(mono ? 0xC0 : 0x00)};
    // The two CRC bytes stand between header and side information and move the tag back by two.
    // Their values are not computed from the frame.
    if (crc)
        b.insert(b.end(), {0x12, 0x34});
    // This size decides where the tag starts, counted from the frame's first byte: 4 + 32 = 36 for
    // MPEG 1 stereo, 21 for MPEG 1 mono or MPEG 2 stereo, 13 for MPEG 2 mono.
    const std::size_t side = version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17);
    b.insert(b.end(), side, 0);
    if (tag) {
        // Exactly four characters are copied, without the closing null, so a tag must have at
        // least four.
        b.insert(b.end(), tag, tag + 4);
        b.insert(b.end(), {0, 0, 0, flags});
    }
    b.insert(b.end(), 400, 0);  // the rest of the frame
    return b;
}

// The size is written as four groups of seven bits and leaves out the header and the footer, ten
// bytes each. A body of 300000 gives the bytes 0, 18, 39, 96. The 0xEE filler cannot be taken for
// a frame start, which needs 0xFF.
Bytes id3(std::size_t body, bool footer = false)
{
    Bytes b = {'I', 'D', '3', 4, 0, static_cast<std::uint8_t>(footer ? 0x10 : 0),
               static_cast<std::uint8_t>((body >> 21) & 0x7F), static_cast<std::uint8_t>((body >> 14) & 0x7F),
               static_cast<std::uint8_t>((body >> 7) & 0x7F), static_cast<std::uint8_t>(body & 0x7F)};
    b.insert(b.end(), body + (footer ? 10 : 0), 0xEE);
    return b;
}

Bytes operator+(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

}  // namespace

// Qt Test stores column values by their meta type; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(Bytes)

class TestMp3Header : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void first_frame_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<bool>("counted");
        QTest::newRow("MPEG 1 stereo, Xing") << frame(1, false, "Xing", 0x0F) << true;
        QTest::newRow("MPEG 1 mono, Info") << frame(1, true, "Info", 0x01) << true;
        QTest::newRow("MPEG 2 stereo, Xing") << frame(2, false, "Xing", 0x03) << true;
        QTest::newRow("MPEG 2.5 mono, Xing") << frame(25, true, "Xing", 0x01) << true;
        // The tag starts at byte 38 instead of 36, so a reader that ignores the CRC bit misses it.
        QTest::newRow("with a CRC, counted after it") << frame(1, false, "Xing", 0x01, true) << true;
        // 0x0E sets three flags but leaves the lowest bit clear, and that bit is the one that
        // announces a frame count.
        QTest::newRow("a tag without the frame count") << frame(1, false, "Xing", 0x0E) << false;
        QTest::newRow("no tag: a plain audio frame") << frame(1, false, nullptr, 0) << false;
        // The untagged frame is 4 + 17 + 400 = 421 bytes long, so Xing stands at byte 421 and not
        // at 21.
        QTest::newRow("a tag at the wrong place") << frame(2, false, nullptr, 0) + Bytes{'X', 'i', 'n', 'g', 0, 0, 0, 1}
                                                  << false;
        QTest::newRow("a little junk first") << Bytes(100, 0x00) + frame(1, false, "Info", 0x01) << true;
        QTest::newRow("junk beyond the search") << Bytes(5000, 0x00) + frame(1, false, "Info", 0x01) << false;
        // The header is valid, but the data ends inside the side information; the answer must be
        // false without reading past the end.
        QTest::newRow("cut inside the frame") << Bytes{0xFF, 0xFB, 0x90, 0x00, 0, 0} << false;
        QTest::newRow("nothing") << Bytes{} << false;
        // 0xEB carries the version bits 01. The 60 zeros keep the data long enough to reach a tag
        // position, so length is not what rejects it.
        QTest::newRow("a reserved version") << Bytes{0xFF, 0xEB, 0x90, 0x00} + Bytes(60, 0) << false;
    }

    void first_frame()
    {
        QFETCH(Bytes, bytes);
        QFETCH(bool, counted);
        QCOMPARE(first_frame_counts_frames(bytes), counted);
    }

    void id3_tag_data()
    {
        QTest::addColumn<Bytes>("bytes");
        QTest::addColumn<int>("size");
        QTest::newRow("none") << frame(1, false, "Xing", 1) << 0;
        QTest::newRow("a small tag") << id3(100) << 110;
        QTest::newRow("a large tag (a cover image)") << id3(300000) << 300010;
        // Ten bytes of header, 50 of body and ten of footer make 70, though the tag itself states
        // only 50.
        QTest::newRow("with a footer") << id3(50, true) << 70;
        // Each size byte may use seven bits; 0x80 sets the eighth, so the whole tag is refused and
        // counts as 0 bytes.
        QTest::newRow("a size that is not syncsafe") << Bytes{'I', 'D', '3', 4, 0, 0, 0, 0, 0x80, 0} << 0;
        QTest::newRow("cut in its header") << Bytes{'I', 'D', '3', 4, 0} << 0;
    }

    void id3_tag()
    {
        QFETCH(Bytes, bytes);
        QFETCH(int, size);
        // The column holds int, and QCOMPARE wants both sides of one type, hence the cast.
        QCOMPARE(id3v2_tag_bytes(bytes), static_cast<std::size_t>(size));
    }

    // Files as encoders write them: ffmpeg's LAME writes an Info frame
    // unless told not to; an ID3 tag in front changes nothing.
    void files_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<bool>("counted");
        QTest::newRow("constant bit rate") << QStringList{"-b:a", "128k"} << true;
        QTest::newRow("variable bit rate") << QStringList{"-q:a", "4"} << true;
        QTest::newRow("with a title tag") << QStringList{"-b:a", "128k", "-metadata", "title=Caf\u00e9"} << true;
        QTest::newRow("without the Xing frame") << QStringList{"-q:a", "4", "-write_xing", "0"} << false;
    }

    void files()
    {
        QFETCH(QStringList, options);
        QFETCH(bool, counted);
        QTemporaryDir dir;
        // The space and the non-ASCII letter check that the path survives both the ffmpeg call and
        // the reading.
        const QString path = dir.filePath(QStringLiteral("t\u00f6ne one.mp3"));
        QProcess ffmpeg;
        // The options follow the input, so they apply to the output file. The file: prefix keeps
        // ffmpeg from reading part of the path as a protocol.
        ffmpeg.start(QStringLiteral("ffmpeg"), QStringList{"-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                                                           "sine=frequency=330:duration=3", "-ac", "2",
                                                           "-c:a", "libmp3lame"}
                                                   + options + QStringList{QStringLiteral("file:") + path});
        // If ffmpeg cannot be started, waitForFinished returns false and the test fails; it is not
        // skipped.
        QVERIFY(ffmpeg.waitForFinished(30000) && ffmpeg.exitCode() == 0);
        QCOMPARE(mp3_counts_its_frames(path), counted);
        // A file that cannot be opened gives the same false as one without a count.
        QVERIFY(!mp3_counts_its_frames(dir.filePath(QStringLiteral("missing.mp3"))));
    }
};

QTEST_GUILESS_MAIN(TestMp3Header)
#include "test_mp3_header.moc"
