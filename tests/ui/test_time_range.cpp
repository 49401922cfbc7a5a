// The time range as the user sets it: the fields hold what was typed (and
// are the session's range), the sliders and the waveform's markers follow
// them and push each other as they are dragged; a new song keeps the range
// and the window says what a separation will keep of it.

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QtTest>

#include <algorithm>

#include "core/time_text.h"
#include "ui/mixer/waveform_view.h"
#include "support/ui/dialog_fixture.h"
#include "support/test_support.h"
#include "support/ui/window_support.h"
#include "session/stem_session.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

QSlider* slider(URLDemucsDialog& dlg, const char* name)
{
    for (QSlider* s : dlg.findChildren<QSlider*>()) {
        if (s->accessibleName() == QLatin1String(name))
            return s;
    }
    qFatal("no slider %s", name);
}

WaveformView* wave_of(URLDemucsDialog& dlg)
{
    for (WaveformView* w : dlg.findChildren<WaveformView*>()) {
        if (w->accessibleName() == QLatin1String("Song waveform"))
            return w;
    }
    qFatal("no song waveform");
}

// A song of `seconds` (a file that need not exist: only its length counts
// here), starting at `offset_s` of the song when it is a link's part.
void set_song(URLDemucsDialog& dlg, double seconds, double offset_s = 0.0)
{
    SongSource song;
    song.path = QStringLiteral("/nowhere/song.wav");
    song.name = QStringLiteral("song");
    song.shown_name = QStringLiteral("song.wav");
    if (seconds > 0)
        song.duration_s = seconds;
    song.offset_s = offset_s;
    song.partial = offset_s > 0;
    dlg.session().set_source(song);
}

// One user action, as "target=value":
//   start_edit / end_edit   type the text and press Return
//   start_slider / end_slider   move the slider to a value (a drag or a click)
//   start_key / end_key     press a key on the slider ("End", "Home")
//   song                    a new song of that many seconds ("none": unknown)
//   use                     "on" / "off": the check box
void perform(URLDemucsDialog& dlg, const QString& step)
{
    const WindowDriver ui(&dlg);
    const QString target = step.section(QLatin1Char('='), 0, 0);
    const QString value = step.section(QLatin1Char('='), 1);
    QSlider* start = slider(dlg, "Range start slider");
    QSlider* end = slider(dlg, "Range end slider");
    if (target == QLatin1String("start_edit")) {
        ui.type("Range start", value);
    } else if (target == QLatin1String("end_edit")) {
        ui.type("Range end", value);
    } else if (target.endsWith(QLatin1String("_slider"))) {
        (target.startsWith(QLatin1String("start")) ? start : end)->setValue(value.toInt());
    } else if (target.endsWith(QLatin1String("_key"))) {
        QTest::keyClick(target.startsWith(QLatin1String("start")) ? start : end,
                        value == QLatin1String("End") ? Qt::Key_End : Qt::Key_Home);
    } else if (target == QLatin1String("song")) {
        set_song(dlg, value == QLatin1String("none") ? 0.0 : value.toDouble());
    } else if (target == QLatin1String("use")) {
        ui.set_checked("Use only this range", value == QLatin1String("on"));
    } else if (target == QLatin1String("drag_start_to_max")) {
        for (int v = start->value() + 1; v <= start->maximum(); ++v)
            start->setValue(v);
    } else {
        QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
    }
}

}  // namespace

class TestTimeRange : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void rules_data();
    void rules();
    void a_link_part_shows_song_time();
    void dragging_on_the_waveform_sets_the_range();
};

void TestTimeRange::initTestCase()
{
    test::init_system_for_tests();
}

void TestTimeRange::rules_data()
{
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<int>("max");
    QTest::addColumn<int>("start");       // the sliders
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("start_text");  // the fields, which are the session's range
    QTest::addColumn<QString>("end_text");
    QTest::addColumn<QString>("kept");        // what the window says is kept

    QTest::newRow("the default") << QStringList{} << 600 << 0 << 10 << "0:00" << "0:10" << "keeping 0:00\u20130:10";
    QTest::newRow("a typed start past the end rewrites nothing")
        << QStringList{"start_edit=1:00"} << 600 << 60 << 10 << "1:00" << "0:10"
        << "the range cannot be used: End must be > Start: the range reads 1:00\u20130:10.";
    QTest::newRow("a typed end before the start rewrites nothing")
        << QStringList{"end_edit=0:20", "start_edit=0:10", "end_edit=0:05"} << 600 << 10 << 5 << "0:10" << "0:05"
        << "the range cannot be used: End must be > Start: the range reads 0:10\u20130:05.";
    QTest::newRow("a fraction is kept as typed") << QStringList{"end_edit=10.5"} << 600 << 0 << 10 << "0:00" << "10.5"
                                                 << "keeping 0:00\u20130:10.5";
    QTest::newRow("letters: the text stays, the range is not usable")
        << QStringList{"start_edit=abc"} << 600 << 0 << 10 << "abc" << "0:10"
        << "the range cannot be used: Need Start/End times or uncheck range.";
    QTest::newRow("a dragged end pulls the start along") << QStringList{"start_slider=3", "end_slider=0"} << 600 << 0
                                                         << 1 << "0:00" << "0:01" << "keeping 0:00\u20130:01";
    QTest::newRow("a dragged start pushes the end along") << QStringList{"drag_start_to_max"} << 600 << 599 << 600
                                                          << "9:59" << "10:00" << "keeping 9:59\u201310:00";
    QTest::newRow("the start jumps to the maximum (End key)") << QStringList{"start_key=End"} << 600 << 599 << 600
                                                              << "9:59" << "10:00" << "keeping 9:59\u201310:00";
    QTest::newRow("a song keeps the range set before it")
        << QStringList{"start_edit=1:00", "end_edit=1:30", "song=200"} << 200 << 60 << 90 << "1:00" << "1:30"
        << "keeping 1:00\u20131:30 of 3:20";
    QTest::newRow("a range set after the song is what is kept")
        << QStringList{"song=200", "start_edit=0:15", "end_edit=0:25"} << 200 << 15 << 25 << "0:15" << "0:25"
        << "keeping 0:15\u20130:25 of 3:20";
    QTest::newRow("a range running past a short song is cut to it")
        << QStringList{"song=6"} << 6 << 0 << 6 << "0:00" << "0:10" << "keeping all of 0:06";
    QTest::newRow("a range starting past the song")
        << QStringList{"start_edit=5:00", "end_edit=5:10", "song=252"} << 252 << 252 << 252 << "5:00" << "5:10"
        << "the range cannot be used: The range starts at 5:00, after the end of song.wav (4:12).";
    QTest::newRow("off keeps all") << QStringList{"song=200", "use=off"} << 200 << 0 << 10 << "0:00" << "0:10"
                                   << "keeping all of 3:20";
    QTest::newRow("a long song") << QStringList{"song=3725", "end_key=End"} << 3725 << 0 << 3725 << "0:00"
                                 << "1:02:05" << "keeping all of 1:02:05";
    QTest::newRow("no length known") << QStringList{"song=none"} << 600 << 0 << 10 << "0:00" << "0:10"
                                     << "keeping 0:00\u20130:10";
}

void TestTimeRange::rules()
{
    QFETCH(QStringList, steps);
    QFETCH(int, max);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, start_text);
    QFETCH(QString, end_text);
    QFETCH(QString, kept);

    test::TempHome home;
    URLDemucsDialog dlg;
    for (const QString& step : steps)
        perform(dlg, step);

    const WindowDriver ui(&dlg);
    QCOMPARE(slider(dlg, "Range start slider")->maximum(), max);
    QCOMPARE(slider(dlg, "Range end slider")->maximum(), max);
    QCOMPARE(slider(dlg, "Range start slider")->value(), start);
    QCOMPARE(slider(dlg, "Range end slider")->value(), end);
    QCOMPARE(ui.field("Range start")->text(), start_text);
    QCOMPARE(ui.field("Range end")->text(), end_text);
    // The session holds the times the fields show.
    QCOMPARE(dlg.session().range().start_ms, parse_time_to_ms(start_text));
    QCOMPARE(dlg.session().range().end_ms, parse_time_to_ms(end_text));
    QCOMPARE(kept_part_text(dlg.session().range(), dlg.session().source()), kept);
    // The waveform spans the song; its markers stand where the fields say.
    const auto marker = [&](const QString& text, int at) {
        const auto ms = parse_time_to_ms(text);
        return std::clamp(ms ? static_cast<double>(*ms) / 1000.0 : at, 0.0, static_cast<double>(max));
    };
    QCOMPARE(wave_of(dlg)->duration(), static_cast<double>(max));
    const TimeSpan markers = wave_of(dlg)->markers();
    QCOMPARE(markers.start, std::min(marker(start_text, start), marker(end_text, end)));
}

void TestTimeRange::a_link_part_shows_song_time()
{
    // A link fetched from 1:00 to 1:30: the sliders span that part in the
    // song's seconds, and the waveform its 30 seconds.
    test::TempHome home;
    URLDemucsDialog dlg;
    perform(dlg, QStringLiteral("start_edit=1:00"));
    perform(dlg, QStringLiteral("end_edit=1:30"));
    set_song(dlg, 30.0, 60.0);
    QCOMPARE(slider(dlg, "Range start slider")->minimum(), 60);
    QCOMPARE(slider(dlg, "Range end slider")->maximum(), 90);
    QCOMPARE(wave_of(dlg)->duration(), 30.0);
    QCOMPARE(wave_of(dlg)->markers(), (TimeSpan{0.0, 30.0}));
    perform(dlg, QStringLiteral("start_slider=70"));
    QCOMPARE(WindowDriver(&dlg).field("Range start")->text(), QStringLiteral("1:10"));
    QCOMPARE(wave_of(dlg)->markers(), (TimeSpan{10.0, 30.0}));
}

void TestTimeRange::dragging_on_the_waveform_sets_the_range()
{
    test::TempHome home;
    URLDemucsDialog dlg;
    perform(dlg, QStringLiteral("song=100"));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WaveformView* wave = wave_of(dlg);
    QVERIFY(wave->width() > 400);
    const WindowDriver ui(&dlg);
    const auto at = [&](double seconds) { return QPoint(wave->x_of(seconds), wave->height() / 2); };
    const auto drag = [&](double from_s, double to_s) {
        QTest::mousePress(wave, Qt::LeftButton, {}, at(from_s));
        QTest::mouseMove(wave, at((from_s + to_s) / 2));
        QTest::mouseMove(wave, at(to_s));
        QTest::mouseRelease(wave, Qt::LeftButton, {}, at(to_s));
    };
    const auto range = [&] {
        return QStringList{ui.field("Range start")->text(), ui.field("Range end")->text(),
                           QString::number(slider(dlg, "Range start slider")->value()),
                           QString::number(slider(dlg, "Range end slider")->value())};
    };

    drag(10.0, 60.0);  // the out marker
    QCOMPARE(range(), (QStringList{"0:00", "1:00", "0", "60"}));
    QCOMPARE(wave->markers(), (TimeSpan{0.0, 60.0}));
    drag(0.0, 30.3);  // the in marker, to the nearest second
    QCOMPARE(range(), (QStringList{"0:30", "1:00", "30", "60"}));
    QCOMPARE(wave->markers(), (TimeSpan{30.0, 60.0}));

    // Across the waveform away from the markers: the range it covered.
    drag(75.0, 85.0);
    QCOMPARE(range(), (QStringList{"1:15", "1:25", "75", "85"}));
    drag(40.0, 20.0);  // leftwards, before the range
    QCOMPARE(range(), (QStringList{"0:20", "0:40", "20", "40"}));
    QCOMPARE(wave->markers(), (TimeSpan{20.0, 40.0}));

    // The in marker taken past the out marker stops there, and the sliders'
    // rule pushes the end one second on.
    QTest::mousePress(wave, Qt::LeftButton, {}, at(20.0));
    QTest::mouseMove(wave, at(90.0));
    QTest::mouseRelease(wave, Qt::LeftButton, {}, at(90.0));
    QCOMPARE(range(), (QStringList{"0:40", "0:41", "40", "41"}));
    QCOMPARE(wave->markers(), (TimeSpan{40.0, 41.0}));

    // The part kept is shaded while a part is kept at all.
    QCOMPARE(wave->loop(), std::optional<TimeSpan>(TimeSpan{40.0, 41.0}));
    ui.set_checked("Use only this range", false);
    QCOMPARE(wave->loop(), std::nullopt);
    // The intake bar says what is kept of the song on screen.
    QCOMPARE(dlg.session().range().use, false);
}

QTEST_MAIN(TestTimeRange)
#include "test_time_range.moc"
