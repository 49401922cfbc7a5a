// Every control of the main window and of the Mixer has a name that tells
// it from the others, as a user or a screen reader finds it: its text, the
// label that names it, or its accessible name, each once in its window.
// What a row of the Mixer does says whose row it is ("Mute Vocals").

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLineEdit>
#include <QMap>
#include <QPushButton>
#include <QtTest>

#include "session/stem_session.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/mixer/mixer_window.h"
#include "ui/preview_panel.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

QString describe(const QWidget* w)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLatin1(w->metaObject()->className()),
                                         w->toolTip().left(60));
}

// Whether the driver finds `control` back by its name, as a test would.
bool found_by_name(const WindowDriver& ui, const WindowDriver::Control& control)
{
    QWidget* w = control.widget;
    if (qobject_cast<QPushButton*>(w))
        return ui.button(control.name) == w;
    if (qobject_cast<QCheckBox*>(w))
        return ui.check_box(control.name) == w;
    if (qobject_cast<QLineEdit*>(w))
        return ui.field(control.name) == w;
    if (qobject_cast<QComboBox*>(w))
        return ui.combo(control.name) == w;
    if (qobject_cast<QAbstractSpinBox*>(w))
        return ui.spin_box(control.name) == w;
    if (qobject_cast<QAbstractSlider*>(w))
        return ui.slider(control.name) == w;
    return true;  // another kind of button: no lookup of its own
}

// The controls of `window` without a name, and the names that more than
// one control has; empty when every control is told apart.
QStringList unnamed_or_shared(QWidget* window)
{
    const WindowDriver ui(window);
    QStringList faults;
    QMap<QString, QStringList> by_name;
    const QList<WindowDriver::Control> controls = ui.controls();
    for (const WindowDriver::Control& c : controls) {
        if (c.name.trimmed().isEmpty())
            faults.append(QStringLiteral("no name: ") + describe(c.widget));
        else
            by_name[c.name].append(describe(c.widget));
    }
    for (auto it = by_name.cbegin(); it != by_name.cend(); ++it) {
        if (it.value().size() > 1)
            faults.append(QStringLiteral("\"%1\" names %2").arg(it.key(), it.value().join(QStringLiteral(", "))));
    }
    if (faults.isEmpty()) {
        for (const WindowDriver::Control& c : controls) {
            if (!found_by_name(ui, c))
                faults.append(QStringLiteral("not found as \"%1\": %2").arg(c.name, describe(c.widget)));
        }
    }
    return faults;
}

}  // namespace

class TestControlNames : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { init_system_for_tests(); }
    void every_control_is_named_data();
    void every_control_is_named();
    void mixer_rows_name_their_stem();
};

void TestControlNames::every_control_is_named_data()
{
    QTest::addColumn<bool>("stems");  // the song's stems listed, one of them repaired
    QTest::newRow("no song") << false;
    QTest::newRow("stems, one repaired, and the Mixer open") << true;
}

void TestControlNames::every_control_is_named()
{
    QFETCH(bool, stems);
    WindowUnderTest w;
    w.dlg.show();
    if (stems) {
        const QDir folder(QDir(w.home.path()).filePath(QStringLiteral("stems")));
        QVERIFY(folder.mkpath(QStringLiteral("repaired")));
        QStringList files;
        for (const char* name : {"vocals.wav", "drums.wav", "bass.wav", "other.wav"}) {
            files.append(folder.filePath(QString::fromLatin1(name)));
            write_tone_wav(files.last(), 0.3);
        }
        set_separated_stems(w.dlg, files);
        const QString repaired = folder.filePath(QStringLiteral("repaired/vocals_repaired.wav"));
        write_tone_wav(repaired, 0.3);
        QVERIFY(w.dlg.session().merge_repair_result({{QStringLiteral("vocals"), repaired}},
                                                    {{QStringLiteral("vocals"), files.first()}}));
        QVERIFY(w.ui.click(QStringLiteral("Open Mixer")));
        QVERIFY(w.dlg.preview_panel().mixer());
    }
    const QStringList main_faults = unnamed_or_shared(&w.dlg);
    QVERIFY2(main_faults.isEmpty(), qPrintable(main_faults.join(QLatin1Char('\n'))));
    if (MixerWindow* mixer = w.dlg.preview_panel().mixer()) {
        QVERIFY(WindowDriver(mixer).controls().size() > 20);
        const QStringList mixer_faults = unnamed_or_shared(mixer);
        QVERIFY2(mixer_faults.isEmpty(), qPrintable(mixer_faults.join(QLatin1Char('\n'))));
    }
}

// A row's controls keep their short texts and say, to a screen reader,
// what they do to which stem.
void TestControlNames::mixer_rows_name_their_stem()
{
    WindowUnderTest w;
    const QDir folder(w.home.path());
    QStringList files;
    for (const char* name : {"vocals.wav", "drums.wav"}) {
        files.append(folder.filePath(QString::fromLatin1(name)));
        write_tone_wav(files.last(), 0.3);
    }
    set_separated_stems(w.dlg, files);
    QVERIFY(w.ui.click(QStringLiteral("Open Mixer")));
    const WindowDriver mixer(w.dlg.preview_panel().mixer());
    for (const char* stem_name : {"Vocals", "Drums"}) {
        const QString stem = QString::fromLatin1(stem_name);
        QCOMPARE(mixer.button(QStringLiteral("Mute ") + stem)->text(), QStringLiteral("M"));
        QCOMPARE(mixer.button(QStringLiteral("Solo ") + stem)->text(), QStringLiteral("S"));
        QVERIFY(mixer.slider(stem + QStringLiteral(" level")));
        QVERIFY(mixer.field(stem + QStringLiteral(" level in dB")));
    }
    // The practice bar's narrow controls, by what they set.
    for (const char* name : {"Tempo", "Click level", "Count-in level"})
        QVERIFY(mixer.slider(QString::fromLatin1(name)));
    for (const char* name : {"Tempo in percent", "Key semitones", "Key cents"})
        QVERIFY(mixer.spin_box(QString::fromLatin1(name)));
    QCOMPARE(mixer.button(QStringLiteral("Slower"))->text(), QStringLiteral("\u2212"));
    QCOMPARE(mixer.button(QStringLiteral("Faster"))->text(), QStringLiteral("+"));
}

QTEST_MAIN(TestControlNames)
#include "test_control_names.moc"
