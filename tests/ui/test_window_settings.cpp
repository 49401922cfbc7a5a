// The window's settings between runs, kept where the platform keeps an
// application's settings (here redirected to a temporary folder): a fresh
// install starts with the usual defaults, and what a user chose (theme,
// model, format, the four check boxes, the file dialogs' folders, the
// window's place and size) comes back in the next window.

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "separator/demucs_models.h"
#include "session/stem_session.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/themes.h"
#include "ui/url_demucs_dialog.h"
#include "ui/window_settings.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// The platform's settings place, moved into a temporary folder.
struct SettingsPlace {
    // The tests open one window after another on the same settings folder and check what the later
    // one takes over from the earlier one. A SettingsPlace must be made before the first window of
    // a test and outlive the last, since windows read their settings when they are set up and
    // write them again when they are closed or destroyed. For that reason each earlier window sits
    // in a block of its own, which ends before the next window is built. Choices carries the
    // remembered controls as one value, which can be set in a window, read back and compared.
    QTemporaryDir dir;
    // QSettings::setPath affects only QSettings objects made afterwards, so this has to run before
    // any window opens its settings. A new folder for each test keeps one test's choices out of
    // the next.
    SettingsPlace()
    {
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, dir.path());
    }
};

// These four are the texts on the check boxes, by which the driver finds them, so they must match
// the window's wording letter for letter.
const QString BEST = QStringLiteral("Prefer best audio (for URL)");
const QString CONVERT = QStringLiteral("Force convert local to chosen format");
const QString RANGE = QStringLiteral("Use only this range");
const QString AUTO_LOAD = QStringLiteral("Auto-load Extracted Stems");

// What a user sees of the remembered controls.
struct Choices {
    QString theme, model, format;
    // Four flags in a row: the lists that fill them go by position, and a swapped pair would still
    // compile.
    bool best, force_convert, use_range, auto_load;

    // Reads the controls themselves rather than the session, in the order in which the members are
    // declared.
    static Choices of(const DialogUnderTest& w)
    {
        const WindowDriver& ui = w.ui;
        return {w.dlg.theme(),
                ui.combo(QStringLiteral("Model"))->currentText(),
                ui.combo(QStringLiteral("Format if converting"))->currentText(),
                ui.check_box(BEST)->isChecked(),
                ui.check_box(CONVERT)->isChecked(),
                ui.check_box(RANGE)->isChecked(),
                ui.check_box(AUTO_LOAD)->isChecked()};
    }
    // Chooses them as a user does.
    void choose_in(DialogUnderTest& w) const
    {
        w.dlg.set_theme(theme);  // the theme box has no label that names it
        // The Model box also takes names that are not in its list, so this serves for a typed
        // model as well as a listed one.
        w.ui.choose(QStringLiteral("Model"), model);
        w.ui.choose(QStringLiteral("Format if converting"), format);
        w.ui.set_checked(BEST, best);
        w.ui.set_checked(CONVERT, force_convert);
        w.ui.set_checked(RANGE, use_range);
        w.ui.set_checked(AUTO_LOAD, auto_load);
    }
    // Compares member by member, so a new member is compared at once, but it must also be added to
    // of(), choose_in() and describe().
    friend bool operator==(const Choices&, const Choices&) = default;
};

char* describe(const Choices& c)
{
    // Qt Test releases the text with delete[], which is why it is made with qstrdup. The flags
    // appear as four digits: "Midnight Blue | mdx | mp3 | 0100" means that only the forced
    // conversion is on.
    return qstrdup(qPrintable(QStringLiteral("%1 | %2 | %3 | %4%5%6%7")
                                  .arg(c.theme, c.model, c.format)
                                  .arg(int(c.best))
                                  .arg(int(c.force_convert))
                                  .arg(int(c.use_range))
                                  .arg(int(c.auto_load))));
}

// A window that keeps its settings in the usual place.
struct RememberingWindow : WindowUnderTest {
    // The base has built the dialog by the time this body runs. Handing over the settings is what
    // makes the window take up earlier choices; a plain WindowUnderTest in these tests skips it.
    RememberingWindow() { dlg.keep_settings_in(settings_in_usual_place()); }
};

}  // namespace

namespace QTest {
// Lets a failed QCOMPARE print both sets of choices. It has to stand before the first comparison
// of Choices, which would otherwise use the general template.
template <>
char* toString(const Choices& c)
{
    return describe(c);
}
}  // namespace QTest

class TestWindowSettings : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    // Qt Test calls this before every test function and every data row, so each starts with the
    // same themes.
    void init();
    void fresh_install_starts_with_the_defaults();
    void choices_come_back_in_the_next_run_data();
    void choices_come_back_in_the_next_run();
    void folders_that_are_gone_are_not_used();
    void only_a_usable_model_is_remembered_data();
    void only_a_usable_model_is_remembered();
};

void TestWindowSettings::initTestCase()
{
    init_system_for_tests();
    // The two names decide where QSettings writes: a folder stemdesk-tests holding stemdesk.conf,
    // the path that the first test looks for.
    QCoreApplication::setOrganizationName(QStringLiteral("stemdesk-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("stemdesk"));
}

void TestWindowSettings::init()
{
    // Three small themes replace the collection. The default stands second, so a window that
    // simply took the first would be noticed.
    THEMES = {{QStringLiteral("Studio Light"), QStringLiteral("QWidget { color: black; }")},
              {DEFAULT_THEME_NAME, QStringLiteral("QWidget { color: #f0a020; }")},
              {QStringLiteral("Midnight Blue"), QStringLiteral("QWidget { color: navy; }")}};
}

void TestWindowSettings::fresh_install_starts_with_the_defaults()
{
    SettingsPlace place;
    // A window without kept settings is the measure for the defaults, so the test needs no list of
    // them.
    WindowUnderTest plain;
    RememberingWindow fresh;
    QCOMPARE(Choices::of(fresh), Choices::of(plain));
    QCOMPARE(Choices::of(fresh).theme, DEFAULT_THEME_NAME);
    QCOMPARE(fresh.dlg.size(), plain.dlg.size());
    QVERIFY(fresh.dlg.prompter().last_folders().isEmpty());
    // No answer is queued, so the dialog counts as cancelled, yet the folder it would have opened
    // in is still recorded.
    QVERIFY(fresh.ui.click(QStringLiteral("Load Local Audio/Video\u2026")));  // cancelled
    QCOMPARE(fresh.log.asked.last().dir_or_name, fresh.dlg.session().recordings_dir());

    // Saved where the platform keeps this application's settings.
    fresh.dlg.save_settings();
    QVERIFY(QFileInfo(QDir(place.dir.path()).filePath(QStringLiteral("stemdesk-tests/stemdesk.conf"))).isFile());
}

void TestWindowSettings::choices_come_back_in_the_next_run_data()
{
    QTest::addColumn<QString>("model");
    QTest::newRow("a listed model") << "htdemucs_6s";
    // A name missing from the list must survive too, although it cannot be found there when the
    // settings are read.
    QTest::newRow("a model typed in") << "my_fine_tune";
}

void TestWindowSettings::choices_come_back_in_the_next_run()
{
    QFETCH(QString, model);
    SettingsPlace place;
    QTemporaryDir media;
    // Accents, an apostrophe, blanks and Japanese letters in the paths check that the settings
    // file gives them back unchanged.
    const QString song_folder = media.filePath(QStringLiteral("Chansons d'été"));
    const QString song = QDir(song_folder).filePath(QStringLiteral("Été — démo 1.wav"));
    const QString wav_folder = media.filePath(QStringLiteral("samples ドラム"));
    const QString wav = QDir(wav_folder).filePath(QStringLiteral("kick 🥁.wav"));
    const QString stems_folder = media.filePath(QStringLiteral("stems folder"));
    const QString save_folder = media.filePath(QStringLiteral("saved copies"));
    // One folder for each file dialog, all different, so that a mix-up between the remembered
    // folders shows.
    for (const QString& folder : {song_folder, wav_folder, stems_folder, save_folder})
        QVERIFY(QDir().mkpath(folder));
    write_tone_wav(song, 0.5);
    write_tone_wav(wav, 0.2);
    write_tone_wav(QDir(stems_folder).filePath(QStringLiteral("bass.wav")), 0.2);

    const Choices chosen{QStringLiteral("Midnight Blue"), model, QStringLiteral("mp3"), false, true, false, false};
    // Lives outside the block because it is compared after the first window is gone.
    QRect geometry;
    {
        RememberingWindow first;
        URLDemucsDialog& dlg = first.dlg;
        const WindowDriver& ui = first.ui;
        chosen.choose_in(first);
        // Confirms that the choices took hold, so a difference in the next window can only come
        // from saving or loading.
        QCOMPARE(Choices::of(first), chosen);

        // Each file dialog used once.
        first.log.file_answers.push_back(song);
        QVERIFY(ui.click(QStringLiteral("Load Local Audio/Video\u2026")));
        // Loading runs as a job; the source's name can be checked only when it is done.
        QVERIFY(wait_for_jobs(dlg));
        QCOMPARE(dlg.session().source_name(), QStringLiteral("Été — démo 1"));
        first.log.file_answers.push_back(stems_folder);
        QVERIFY(ui.click(QStringLiteral("Add Folder of Stems\u2026")));
        first.log.files_answers.push_back({wav});
        QVERIFY(ui.click(QStringLiteral("Add WAV Files\u2026")));
        ui.select_row(0);
        first.log.file_answers.push_back(QDir(save_folder).filePath(QStringLiteral("copy.wav")));
        QVERIFY(ui.click(QStringLiteral("Save Preview as WAV\u2026")));
        // One recorded dialog for each of the four buttons, so each answer went to the dialog it
        // was meant for.
        QCOMPARE(first.log.asked.size(), 4);
        QCOMPARE(messages(first.log), QStringList{"information: Saved: Copied to:\n" + QDir(save_folder).filePath(QStringLiteral("copy.wav"))});

        dlg.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dlg));
        // Changes the place and both dimensions, so the geometry found later cannot be the one a
        // new window gets by itself.
        dlg.setGeometry(dlg.x() + 37, dlg.y() + 21, dlg.width() + 40, dlg.height() - 100);
        // Read back from the window instead of worked out, as the window may not take the
        // requested size exactly.
        geometry = dlg.geometry();
        dlg.close();  // saves
        // Changed after it was closed: the window's end saves again.
        ui.set_checked(RANGE, !chosen.use_range);
    }

    RememberingWindow next;
    URLDemucsDialog& dlg = next.dlg;
    const WindowDriver& ui = next.ui;
    Choices expected = chosen;
    // The box was switched after close(), from false to true. Finding true here proves the second
    // save, made when the window was destroyed.
    expected.use_range = !chosen.use_range;
    QCOMPARE(Choices::of(next), expected);
    // The theme must be applied and not just named in the box: navy is the colour of Midnight Blue
    // in init().
    QCOMPARE(qApp->styleSheet(), QStringLiteral("QWidget { color: navy; }"));

    // Shown where and as large as it was left; the next show recentres.
    dlg.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dlg));
    QCOMPARE(dlg.geometry(), geometry);
    dlg.hide();
    dlg.show();
    QVERIFY(dlg.geometry() != geometry);
    // Showing the window again moves it but keeps the size the user gave it.
    QCOMPARE(dlg.size(), geometry.size());

    // Each file dialog opens where it was last used.
    QVERIFY(ui.click(QStringLiteral("Load Local Audio/Video\u2026")));
    QVERIFY(ui.click(QStringLiteral("Add WAV Files\u2026")));
    QVERIFY(ui.click(QStringLiteral("Add Folder of Stems\u2026")));
    // Added through the session and not the dialog, so that no further question is recorded. The
    // new window starts without stems, and saving a preview needs a selected one.
    dlg.session().add_files({wav});
    ui.select_row(0);
    QVERIFY(ui.click(QStringLiteral("Save Preview as WAV\u2026")));
    QStringList opened;
    for (const RecordingPrompts::Asked& asked : next.log.asked)
        opened.append(asked.dir_or_name);
    // In the order of the clicks above. The save dialog is given a full path: the remembered
    // folder with a name made from the selected stem, kick 🥁 becoming kick 🥁_copy.wav.
    QCOMPARE(opened, (QStringList{song_folder, wav_folder, stems_folder,
                                  QDir(save_folder).filePath(QStringLiteral("kick 🥁_copy.wav"))}));
}

void TestWindowSettings::folders_that_are_gone_are_not_used()
{
    SettingsPlace place;
    QTemporaryDir media;
    const QString folder = media.filePath(QStringLiteral("samples"));
    QVERIFY(QDir().mkpath(folder));
    {
        RememberingWindow first;
        // The file a.wav is never written; what matters is the folder that the answer lies in.
        first.log.files_answers.push_back({QDir(folder).filePath(QStringLiteral("a.wav"))});
        QVERIFY(first.ui.click(QStringLiteral("Add WAV Files\u2026")));
    }
    // Removed between the two windows, so the settings still name a folder that no longer exists.
    QVERIFY(QDir(folder).removeRecursively());
    RememberingWindow next;
    QVERIFY(next.ui.click(QStringLiteral("Add WAV Files\u2026")));
    // Falls back to the folder a fresh install would open.
    QCOMPARE(next.log.asked.last().dir_or_name, next.dlg.session().recordings_dir());
}

void TestWindowSettings::only_a_usable_model_is_remembered_data()
{
    QTest::addColumn<QString>("typed");   // typed into the Model box after "mdx" was kept
    QTest::addColumn<bool>("refused");    // and refused by Extract Stems
    QTest::addColumn<QString>("stored");  // put straight into the settings file instead
    QTest::addColumn<QString>("next");    // the model of the next window
    // After a refusal the last usable name, mdx, stays kept rather than being replaced by the
    // default.
    QTest::newRow("a name with a blank, typed") << "my model" << true << "" << "mdx";
    QTest::newRow("a name like an option, typed") << "-n" << true << "" << "mdx";
    QTest::newRow("a path, typed") << "../../x" << true << "" << "mdx";
    QTest::newRow("a usable name, typed") << "my_fine_tune" << false << "" << "my_fine_tune";
    // Here the stored mdx is overwritten in the file, so no earlier name is left and the default
    // model is used.
    QTest::newRow("a refused name in the file") << "" << false << "h t" << DEFAULT_MODEL;
}

// A model name that "Extract Stems" refuses is not kept for the next run,
// where it would be refused again (and fail every queued song).
void TestWindowSettings::only_a_usable_model_is_remembered()
{
    QFETCH(QString, typed);
    QFETCH(bool, refused);
    QFETCH(QString, stored);
    QFETCH(QString, next);
    SettingsPlace place;
    {
        // Leaves mdx in the settings when the block ends, as the usable name to fall back on.
        RememberingWindow first;
        first.ui.choose(QStringLiteral("Model"), QStringLiteral("mdx"));
    }
    // An empty typed name marks the row that goes through the settings file instead of the Model
    // box.
    if (!typed.isEmpty()) {
        RememberingWindow second;
        QCOMPARE(second.ui.combo(QStringLiteral("Model"))->currentText(), QStringLiteral("mdx"));
        second.ui.choose(QStringLiteral("Model"), typed);
        if (refused) {
            ScopedCapabilities caps;
            // Set by hand so that Extract Stems gets as far as the model name whether or not
            // Demucs is installed. The ScopedCapabilities is made first because this is a global.
            HAS_DEMUCS = true;
            const QString song = QDir(second.home.path()).filePath(QStringLiteral("song.wav"));
            write_tone_wav(song, 0.5);
            // Extract Stems needs a song on screen; without one the click would not test the model
            // name.
            QVERIFY(load_and_wait(second.dlg, song));
            QVERIFY(second.ui.click(QStringLiteral("Extract Stems")));
            QCOMPARE(second.log.titles(), QStringList{"Invalid Model"});
        }
    } else {
        // Without arguments QSettings uses the organisation and application names from
        // initTestCase, and so writes to the file the windows read. The temporary object writes
        // its change out when it is destroyed, before the last window opens.
        QSettings().setValue(QStringLiteral("stems/model"), stored);
    }
    RememberingWindow last;
    QCOMPARE(last.ui.combo(QStringLiteral("Model"))->currentText(), next);
    // The session must agree with the box, since a refused name left in it could still reach a
    // separation.
    QCOMPARE(last.dlg.session().model(), next);
}

int main(int argc, char** argv)
{
    // A screen large enough for the window, so that its place is its own.
    return test::exec_on_screens<TestWindowSettings>(argc, argv, R"({"screens": [
        {"name": "desk", "x": 0, "y": 0, "width": 1920, "height": 1080, "logicalDpi": 96, "dpr": 1}]})");
}

#include "test_window_settings.moc"
