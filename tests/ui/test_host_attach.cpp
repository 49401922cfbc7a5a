// Opening the dialog over a host window and handing the chosen stem over.

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QTimer>
#include <QtTest>

#include <functional>
#include <stdexcept>

#include "session/stem_session.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "support/ui/window_driver.h"
#include "ui/host_attach.h"
#include "ui/preview_panel.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

// Hosts offering both operations, only one, or none; the calls are recorded.
class FullHost : public QWidget {
    Q_OBJECT
public:
    // Calls in the order they arrived. A load is kept as "load:" plus the path, so a row can check
    // both which stem came over and that analysis followed it.
    QStringList calls;
    bool throw_on_load = false;
    Q_INVOKABLE void load_audio_file(const QString& path)
    {
        // The call is recorded before the throw, so a failed load still leaves its entry. That is
        // how the "load fails" row can expect the load and no "analyze" after it.
        calls.append(QStringLiteral("load:") + path);
        if (throw_on_load)
            throw std::runtime_error("host could not decode the file");
    }
public Q_SLOTS:
    // A slot here and Q_INVOKABLE in AnalyzeOnlyHost. Both register the method with the
    // meta-object, so either form can be called by name.
    void analyze_music() { calls.append(QStringLiteral("analyze")); }
};

// Has no load_audio_file at all, which is a different case from a load that throws: the missing
// operation gives a warning and analysis is still called.
class AnalyzeOnlyHost : public QWidget {
    Q_OBJECT
public:
    QStringList calls;
    Q_INVOKABLE void analyze_music() { calls.append(QStringLiteral("analyze")); }
};

// Nothing appends to this list. It exists so that hand_off can read h.calls in the same way for
// every host.
class PlainHost : public QWidget {
    Q_OBJECT
public:
    QStringList calls;
};

using DialogAction = std::function<void(URLDemucsDialog&, const QString& stem)>;
// Needed to keep the function in a QVariant-style test column and to QFETCH it. The alias also
// keeps the comma of the template arguments out of the macro, which would otherwise read two
// arguments.
Q_DECLARE_METATYPE(DialogAction)

class TestHostAttach : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void hand_off_data();
    void hand_off();
    void selected_stem_fallback();

private:
    // Runs the host entry; `action` runs while the modal dialog is open and
    // ends it. Returns what the dialog's prompts recorded.
    template <typename Host>
    test::RecordingPrompts::Log attach(Host& host, bool auto_analyze, const DialogAction& action,
                                       const QString& stem);
};

void TestHostAttach::initTestCase()
{
    test::init_system_for_tests();
}

template <typename Host>
test::RecordingPrompts::Log TestHostAttach::attach(Host& host, bool auto_analyze, const DialogAction& action,
                                                   const QString& stem)
{
    test::RecordingPrompts::Log log;
    // The open call below blocks while the dialog is up, so the action has to be queued first. The
    // zero timer fires once an event loop runs, which is the dialog's own, and by then findChild
    // has a dialog to find.
    QTimer::singleShot(0, &host, [&] {
        auto* dlg = host.template findChild<URLDemucsDialog*>();
        QVERIFY(dlg);
        QVERIFY(dlg->isModal());
        // The combo must already show the model passed to the open call, before the action touches
        // anything.
        QCOMPARE(test::WindowDriver(dlg).combo(QStringLiteral("Model"))->currentText(), QStringLiteral("htdemucs_ft"));
        // The prompts are swapped before the action runs, because accepting leads to the hand-off
        // and its message boxes, and those must land in the log.
        dlg->set_prompts(std::make_unique<test::RecordingPrompts>(&log));
        action(*dlg, stem);
    });
    // When this returns, the dialog has ended and the host has been called, so callers read
    // h.calls without waiting.
    open_url_demucs_and_attach(&host, QStringLiteral("htdemucs_ft"), auto_analyze);
    // The dialog stays, hidden, a child of the host.
    auto* dlg = host.template findChild<URLDemucsDialog*>();
    // QVERIFY leaves its function with a bare return, which does not compile in one that returns a
    // Log. The lambda gives it a void function to return from.
    [&] { QVERIFY(dlg && !dlg->isVisible()); }();
    return log;
}

// The stem's path is not known until a row runs, so "STEM" stands for it in the calls column and
// hand_off puts the real path in.
void TestHostAttach::hand_off_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("auto_analyze");
    QTest::addColumn<DialogAction>("action");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("boxes");

    // The stem added by hand and chosen in the list.
    const DialogAction choose_and_accept = [](URLDemucsDialog& dlg, const QString& stem) {
        const test::WindowDriver ui(&dlg);
        dlg.session().add_files({stem});
        // Adding a file does not choose it: the button stays disabled until a row is selected.
        QVERIFY(!ui.can_click(QStringLiteral("Send Stem to Host")));
        ui.select_row(0);
        QVERIFY(ui.click(QStringLiteral("Send Stem to Host")));
    };
    // Nothing chosen: the separation's first stem.
    const DialogAction separated_and_accept = [](URLDemucsDialog& dlg, const QString& stem) {
        test::set_separated_stems(dlg, {stem});
        QVERIFY(test::WindowDriver(&dlg).click(QStringLiteral("Send Stem to Host")));
    };
    // A stem is ready to send here, so the empty calls list shows that Escape stopped the
    // hand-off, not the lack of a stem.
    const DialogAction escape = [](URLDemucsDialog& dlg, const QString& stem) {
        test::set_separated_stems(dlg, {stem});
        QTest::keyClick(&dlg, Qt::Key_Escape);
    };
    // Calls accept() directly, with no stem listed. The host must then get no call and the user no
    // box.
    const DialogAction accept_nothing = [](URLDemucsDialog& dlg, const QString&) { dlg.accept(); };

    QTest::newRow("load and analyse") << "full" << true << choose_and_accept
                                      << QStringList{"load:STEM", "analyze"} << QStringList{};
    QTest::newRow("fallback to the separated stems") << "full" << true << separated_and_accept
                                         << QStringList{"load:STEM", "analyze"} << QStringList{};
    QTest::newRow("no analysis asked") << "full" << false << choose_and_accept << QStringList{"load:STEM"}
                                       << QStringList{};
    QTest::newRow("rejected with Escape") << "full" << true << escape << QStringList{} << QStringList{};
    QTest::newRow("accepted without a stem") << "full" << true << accept_nothing << QStringList{} << QStringList{};
    // The exception's text ends up in the box, and analysis is skipped although it was asked for.
    QTest::newRow("load fails") << "throwing" << true << choose_and_accept << QStringList{"load:STEM"}
                                << QStringList{"critical: Attach Error: host could not decode the file"};
    QTest::newRow("no load operation") << "analyze-only" << true << choose_and_accept << QStringList{"analyze"}
                                       << QStringList{"warning: Error: 'load_audio_file' missing."};
    // One box only: the missing load is reported, the missing analysis is not.
    QTest::newRow("no operations") << "plain" << true << choose_and_accept << QStringList{}
                                   << QStringList{"warning: Error: 'load_audio_file' missing."};
}

void TestHostAttach::hand_off()
{
    QFETCH(QString, host);
    QFETCH(bool, auto_analyze);
    QFETCH(DialogAction, action);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, boxes);

    test::TempHome home;
    const QString folder = QDir(home.path()).filePath(QStringLiteral("stems"));
    QVERIFY(QDir().mkpath(folder));
    // The blanks and the long dash check that the path reaches the host unchanged.
    const QString stem = QDir(folder).filePath(QStringLiteral("Bass — take 2.wav"));
    test::write_tone_wav(stem, 0.2);

    QStringList seen_calls;
    test::RecordingPrompts::Log log;
    QWidget* parent = nullptr;
    if (host == QLatin1String("full") || host == QLatin1String("throwing")) {
        FullHost h;
        h.throw_on_load = host == QLatin1String("throwing");
        log = attach(h, auto_analyze, action, stem);
        seen_calls = h.calls;
        parent = &h;
        // Every box must belong to the host window. This is checked inside the block because h,
        // and the address in parent, is only good until the block ends.
        for (auto& s : log.shown)
            QCOMPARE(s.parent, parent);
    } else if (host == QLatin1String("analyze-only")) {
        AnalyzeOnlyHost h;
        log = attach(h, auto_analyze, action, stem);
        seen_calls = h.calls;
    } else {
        PlainHost h;
        log = attach(h, auto_analyze, action, stem);
        seen_calls = h.calls;
    }
    QStringList expected_calls;
    // With a stem at /h/stems/a.wav, "load:STEM" becomes "load:/h/stems/a.wav", while "analyze"
    // has no STEM in it and stays. The replacement works on a copy since calls is const.
    for (const QString& c : calls)
        expected_calls.append(QString(c).replace(QStringLiteral("STEM"), stem));
    QCOMPARE(seen_calls, expected_calls);
    QCOMPARE(test::messages(log), boxes);
    QVERIFY(QFile::exists(stem));  // the host hand-off never touches the file
}

// One dialog is taken through a chain of states, each check building on the one before, so the
// steps cannot be reordered.
void TestHostAttach::selected_stem_fallback()
{
    test::TempHome home;
    URLDemucsDialog dlg;
    const test::WindowDriver ui(&dlg);
    const QDir stems(QDir(home.path()).filePath(QStringLiteral("stems")));
    const QDir takes(QDir(home.path()).filePath(QStringLiteral("takes")));
    QVERIFY(QDir().mkpath(stems.path()) && QDir().mkpath(takes.path()));
    const QString paths[3] = {stems.filePath(QStringLiteral("bass.wav")), stems.filePath(QStringLiteral("melody.wav")),
                              takes.filePath(QStringLiteral("vocals take.wav"))};
    for (const QString& path : paths)
        test::write_tone_wav(path, 0.1);
    QCOMPARE(dlg.get_selected_stem_path(), QString());
    // Handed over with melody first, so the answer below cannot simply be the first path given.
    test::set_separated_stems(dlg, {paths[1], paths[0]});
    QCOMPARE(dlg.get_selected_stem_path(), paths[0]);  // bass comes before melody

    // Added by hand, it is no stem; chosen in the list, it is the one.
    dlg.session().add_files({paths[2]});
    QCOMPARE(dlg.get_selected_stem_path(), paths[0]);
    // Rows 0 and 1 hold the two separated stems, and the file added by hand follows as row 2.
    ui.select_row(2);
    QCOMPARE(dlg.preview_panel().selected_path(), std::optional<QString>(paths[2]));
    QCOMPARE(dlg.get_selected_stem_path(), paths[2]);

    QFile::remove(paths[2]);  // a current item whose file is gone falls back
    QCOMPARE(dlg.preview_panel().selected_path(), std::optional<QString>());
    QCOMPARE(dlg.get_selected_stem_path(), paths[0]);

    // With the chosen file already gone, removing both stems leaves nothing to fall back to, and
    // the path is empty again.
    QFile::remove(paths[0]);
    QFile::remove(paths[1]);
    QCOMPARE(dlg.get_selected_stem_path(), QString());
}

QTEST_MAIN(TestHostAttach)
#include "test_host_attach.moc"
