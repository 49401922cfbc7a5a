// The time-range fields and sliders, driven through real widget signals,
// and the waveform's in and out markers bound to them both ways.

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
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// One user action, as "target=value":
//   start_edit / end_edit   type the text and press Return
//   start_slider / end_slider   move the slider to a value (a drag or a click)
//   start_key / end_key     press a key on the slider ("End", "Home")
//   duration                fit the sliders to a probed duration ("none" for no value)
void perform(URLDemucsDialog& dlg, const QString& step)
{
    const QString target = step.section(QLatin1Char('='), 0, 0);
    const QString value = step.section(QLatin1Char('='), 1);
    if (target.endsWith(QLatin1String("_edit"))) {
        QLineEdit* edit = target.startsWith(QLatin1String("start")) ? range_ui(dlg).dl_start_edit : range_ui(dlg).dl_end_edit;
        edit->selectAll();
        QTest::keyClicks(edit, value);
        QTest::keyClick(edit, Qt::Key_Return);
    } else if (target.endsWith(QLatin1String("_slider"))) {
        QSlider* s = target.startsWith(QLatin1String("start")) ? range_ui(dlg).dl_start_slider : range_ui(dlg).dl_end_slider;
        s->setValue(value.toInt());
    } else if (target.endsWith(QLatin1String("_key"))) {
        QSlider* s = target.startsWith(QLatin1String("start")) ? range_ui(dlg).dl_start_slider : range_ui(dlg).dl_end_slider;
        QTest::keyClick(s, value == QLatin1String("End") ? Qt::Key_End : Qt::Key_Home);
    } else if (target == QLatin1String("duration")) {
        dlg.source_panel().controls().range->fit_to_duration(value == QLatin1String("none") ? std::nullopt
                                                                               : std::optional<qint64>(value.toLongLong()));
    } else if (target == QLatin1String("drag_start_to_max")) {
        for (int v = range_ui(dlg).dl_start_slider->value() + 1; v <= range_ui(dlg).dl_start_slider->maximum(); ++v)
            range_ui(dlg).dl_start_slider->setValue(v);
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
    void typed_text_kept_when_no_slider_moves();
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
    QTest::addColumn<int>("start");
    QTest::addColumn<int>("end");
    QTest::addColumn<QString>("start_text");
    QTest::addColumn<QString>("end_text");

    QTest::newRow("start past the end pushes it") << QStringList{"start_edit=1:00"} << 600 << 60 << 61 << "1:00"
                                                   << "1:01";
    QTest::newRow("end before the start pulls it")
        << QStringList{"end_edit=0:20", "start_edit=0:10", "end_edit=0:05"} << 600 << 4 << 5 << "0:04" << "0:05";
    QTest::newRow("end fraction keeps typed text") << QStringList{"end_edit=10.5"} << 600 << 0 << 10 << "0:00"
                                                   << "10.5";
    QTest::newRow("start beyond the maximum") << QStringList{"start_edit=20:00"} << 600 << 600 << 600 << "10:00"
                                              << "10:00";
    QTest::newRow("letters change nothing") << QStringList{"start_edit=abc"} << 600 << 0 << 10 << "abc" << "0:10";
    QTest::newRow("four parts change nothing") << QStringList{"end_edit=1:2:3:4"} << 600 << 0 << 10 << "0:00"
                                               << "1:2:3:4";
    QTest::newRow("end dragged to 0 with start 0") << QStringList{"end_slider=5", "end_slider=0"} << 600 << 0 << 0
                                                   << "0:00" << "0:00";
    QTest::newRow("end jumps to 0 with start 3") << QStringList{"start_slider=3", "end_slider=0"} << 600 << 0 << 1
                                                 << "0:00" << "0:01";
    QTest::newRow("start dragged up to the maximum") << QStringList{"drag_start_to_max"} << 600 << 600 << 600
                                                     << "10:00" << "10:00";
    QTest::newRow("start jumps to the maximum (End key)") << QStringList{"start_key=End"} << 600 << 599 << 600
                                                          << "9:59" << "10:00";
    QTest::newRow("typed end beyond a short source")
        << QStringList{"duration=10", "end_edit=2:00"} << 10 << 0 << 10 << "0:00" << "2:00";
    QTest::newRow("five-second source") << QStringList{"duration=5"} << 5 << 0 << 5 << "0:00" << "0:05";
    QTest::newRow("long source") << QStringList{"duration=3725"} << 3725 << 0 << 10 << "0:00" << "0:10";
    QTest::newRow("no duration") << QStringList{"duration=30", "duration=none"} << 600 << 0 << 10 << "0:00"
                                 << "0:10";
    QTest::newRow("zero duration") << QStringList{"duration=0"} << 600 << 0 << 10 << "0:00" << "0:10";
    QTest::newRow("one second counts as unknown") << QStringList{"duration=1"} << 600 << 0 << 10 << "0:00"
                                                  << "0:10";
    QTest::newRow("new source resets the range")
        << QStringList{"start_edit=1:00", "duration=200"} << 200 << 0 << 10 << "0:00" << "0:10";
}

void TestTimeRange::rules()
{
    QFETCH(QStringList, steps);
    QFETCH(int, max);
    QFETCH(int, start);
    QFETCH(int, end);
    QFETCH(QString, start_text);
    QFETCH(QString, end_text);

    test::TempHome home;
    URLDemucsDialog dlg;
    for (const QString& step : steps)
        perform(dlg, step);

    QCOMPARE(dlg.source_panel().controls().range->max_seconds(), max);
    QCOMPARE(range_ui(dlg).dl_start_slider->maximum(), max);
    QCOMPARE(range_ui(dlg).dl_end_slider->maximum(), max);
    QCOMPARE(range_ui(dlg).dl_start_slider->value(), start);
    QCOMPARE(range_ui(dlg).dl_end_slider->value(), end);
    QCOMPARE(range_ui(dlg).dl_start_edit->text(), start_text);
    QCOMPARE(range_ui(dlg).dl_end_edit->text(), end_text);
    // The labels always show the sliders.
    QCOMPARE(range_ui(dlg).dl_start_lbl->text(), fmt_hms_from_seconds(start));
    QCOMPARE(range_ui(dlg).dl_end_lbl->text(), fmt_hms_from_seconds(end));
    // The start stays below the end except where both are clamped together.
    QVERIFY(start < end || start == 0 || start == max);
    // The waveform spans the sliders' range; its markers stand where the
    // fields say, or at the sliders where a field holds no time.
    const auto marker = [&](const QString& text, int slider) {
        const auto ms = parse_time_to_ms(text);
        return std::clamp(ms ? static_cast<double>(*ms) / 1000.0 : slider, 0.0, static_cast<double>(max));
    };
    QCOMPARE(range_ui(dlg).wave->duration(), static_cast<double>(max));
    QCOMPARE(range_ui(dlg).wave->markers(), (TimeSpan{marker(start_text, start), marker(end_text, end)}));
}

void TestTimeRange::typed_text_kept_when_no_slider_moves()
{
    test::TempHome home;
    URLDemucsDialog dlg;
    perform(dlg, QStringLiteral("duration=3725"));
    perform(dlg, QStringLiteral("end_key=End"));
    QCOMPARE(range_ui(dlg).dl_end_lbl->text(), QStringLiteral("1:02:05"));
    perform(dlg, QStringLiteral("start_edit=0:00.4"));  // whole seconds unchanged
    QCOMPARE(range_ui(dlg).dl_start_edit->text(), QStringLiteral("0:00.4"));
    QCOMPARE(range_ui(dlg).dl_start_slider->value(), 0);
}

void TestTimeRange::dragging_on_the_waveform_sets_the_range()
{
    test::TempHome home;
    URLDemucsDialog dlg;
    perform(dlg, QStringLiteral("duration=100"));
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    WaveformView* wave = range_ui(dlg).wave;
    QVERIFY(wave->width() > 400);
    const auto at = [&](double seconds) { return QPoint(wave->x_of(seconds), wave->height() / 2); };
    const auto drag = [&](double from_s, double to_s) {
        QTest::mousePress(wave, Qt::LeftButton, {}, at(from_s));
        QTest::mouseMove(wave, at((from_s + to_s) / 2));
        QTest::mouseMove(wave, at(to_s));
        QTest::mouseRelease(wave, Qt::LeftButton, {}, at(to_s));
    };
    const auto range = [&] {
        return QStringList{range_ui(dlg).dl_start_edit->text(), range_ui(dlg).dl_end_edit->text(),
                           QString::number(range_ui(dlg).dl_start_slider->value()),
                           QString::number(range_ui(dlg).dl_end_slider->value())};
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
    range_ui(dlg).use_range_chk->setChecked(false);
    QCOMPARE(wave->loop(), std::nullopt);
}

QTEST_MAIN(TestTimeRange)
#include "test_time_range.moc"
