// The words for what Demucs said when it failed, for the failures the
// stand-in and the real command cannot be made to give here (a graphics
// card out of memory, a full disk, a missing module, an older Demucs), from
// the lines PyTorch and Python print for them; and the precedence when a
// run says several.

#include <QTest>

#include "separator/demucs_failure.h"

using namespace stemdesk;

// Each case hands the lines of a failed run to a DemucsOutputScan, fills in DemucsRunFacts by
// hand, and checks the text demucs_failure_text makes of the two; no Demucs is started. Qt Test
// calls named() once for each row of named_data(), while generic() compares a whole text for lines
// that match no known cause.
class TestDemucsFailure : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void named_data()
    {
        // Column names and types must match the QFETCH calls in named(). The headline has to equal
        // the text's first line; the advice is only a fragment looked for anywhere in the text.
        QTest::addColumn<QStringList>("lines");
        QTest::addColumn<QString>("headline");
        QTest::addColumn<QString>("advice");
        // The headline draws on the facts set in named(): 240.0 seconds become 4:00,
        // /music/song.wav becomes song.wav, and the model is htdemucs. Changing those facts breaks
        // this row.
        QTest::newRow("the graphics card out of memory")
            << QStringList{"Traceback (most recent call last):",
                           "torch.OutOfMemoryError: CUDA out of memory. Tried to allocate 2.00 GiB. GPU 0 has a total "
                           "capacity of 3.94 GiB of which 1.21 GiB is free."}
            << "The graphics card ran out of memory separating 4:00 of song.wav with htdemucs."
            << "Try a lower Segment";
        // The words in brackets are the system's own, taken from the line without "OSError: [Errno
        // 28]".
        QTest::newRow("a full disk") << QStringList{"OSError: [Errno 28] No space left on device"}
                                     << "The disk is full: Demucs could not write the stems (No space left on device)."
                                     << "Free some space";
        QTest::newRow("PyTorch missing") << QStringList{"ModuleNotFoundError: No module named 'torch'"}
                                         << "Demucs's environment lacks the Python module torch."
                                         << "stemdesk-cli setup-demucs";
        QTest::newRow("no CUDA in this PyTorch")
            << QStringList{"AssertionError: Torch not compiled with CUDA enabled"}
            << "GPU (CUDA) was chosen, but PyTorch finds no usable NVIDIA graphics card here." << "Device: Auto or CPU";
        // The usage line comes first, as argparse prints it; the error that follows it has to
        // decide the headline.
        QTest::newRow("an older Demucs") << QStringList{"usage: demucs.separate [-h] [-s SIG | -n NAME]",
                                                        "demucs.separate: error: unrecognized arguments: --repo"}
                                         << "Demucs refused its command line." << "older than 4.0";
        QTest::newRow("a refused download, in the hub's words")
            << QStringList{"urllib.error.HTTPError: HTTP Error 403: Forbidden"}
            << "The weights of htdemucs could not be downloaded (HTTP Error 403: Forbidden)."
            << "Check the network connection";
        // diffq's own line outranks the download it ended.
        QTest::newRow("diffq missing outranks what came before")
            << QStringList{"Downloading: \"https://dl.fbaipublicfiles.com/demucs/mdx_final/6b9c2ca1-3fd82607.th\"",
                           "ConnectionRefusedError: [Errno 111] Connection refused",
                           "Trying to use DiffQ, but diffq is not installed."}
            << "htdemucs is a quantized model and needs the diffq package, which Demucs's environment does not have."
            << "/env/bin/python3 -m pip install diffq";
    }

    void named()
    {
        QFETCH(QStringList, lines);
        QFETCH(QString, headline);
        QFETCH(QString, advice);
        DemucsOutputScan scan;
        for (const QString& line : lines)
            scan.add(line);
        // All rows share these facts, so the differences between their headlines come from the
        // scanned lines alone.
        DemucsRunFacts facts;
        facts.model = QStringLiteral("htdemucs");
        facts.input_name = QStringLiteral("/music/song.wav");
        facts.length_s = 240.0;
        facts.command = QStringLiteral("demucs -n htdemucs");
        facts.interpreter = QStringLiteral("/env/bin/python3");
        facts.exit_code = 1;
        const QString text = demucs_failure_text(facts, scan);
        // Section 0 to 0 is what stands before the first line break, so the headline must be the
        // entire first line.
        QCOMPARE(text.section(QLatin1Char('\n'), 0, 0), headline);
        QVERIFY2(text.contains(advice), qPrintable(text));
        // A recognized cause replaces the generic advice that generic() expects.
        QVERIFY2(!text.contains(QStringLiteral("Check PyTorch/CUDA")), qPrintable(text));
        // Whatever the cause, the command and the quoted output must follow, with one blank line
        // between them.
        QVERIFY2(text.contains(QStringLiteral("\nCommand: demucs -n htdemucs\n\nDemucs said:\n")), qPrintable(text));
    }

    // Nothing known: the generic words, with the separator's last lines
    // (without Python's markers under a traceback's lines).
    void generic()
    {
        DemucsOutputScan scan;
        // Of these three lines two are quoted: the one of carets is dropped, and the "File" line
        // loses its leading spaces.
        for (const QString& line : {QStringLiteral("  File \"x.py\", line 3, in f"), QStringLiteral("    ^^^^^^^^"),
                                    QStringLiteral("ValueError: something odd")})
            scan.add(line);
        // Model, input and length stay at their defaults, since the generic words use none of
        // them. The exit code 3 differs from the 1 in named(), which shows that the number is
        // taken from the facts.
        DemucsRunFacts facts;
        facts.command = QStringLiteral("demucs");
        facts.exit_code = 3;
        QCOMPARE(demucs_failure_text(facts, scan),
                 QStringLiteral("Demucs exited with code 3.\nCheck PyTorch/CUDA setup & memory.\nCommand: demucs\n\n"
                                "Demucs said:\nFile \"x.py\", line 3, in f\nValueError: something odd"));
    }
};

QTEST_GUILESS_MAIN(TestDemucsFailure)
#include "test_demucs_failure.moc"
