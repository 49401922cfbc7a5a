// Choosing the separator's model in the window, and setting Demucs up from
// it: the model box's models with what each is and whether it is
// downloaded, models typed in (hf:// too), a models folder chosen and left
// again and remembered for the next run, and "Set Up Demucs…" where no
// separator is found, with its progress, its failure (PyPI that cannot be
// reached, with the real python3 and pip) and its Cancel, each leaving
// nothing behind.

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QSettings>
#include <QStorageInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "session/stem_session.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/url_demucs_dialog.h"
#include "ui/window_settings.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Bounds each wait of set_up_demucs() by itself: the cancelled row waits twice, once for "Making"
// and once for the end, so it may take up to four minutes before it is given up. A wait ends as
// soon as its condition holds.
constexpr int SETUP_LIMIT_MS = 120000;

// Makes the parent folders first, since QFile creates a file but not the folders above it. Without
// content the file is empty, which is enough where a model is looked up by its file's name.
void write(const QString& path, const QByteArray& content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

// Reads the label anew at each call, so it has to be called after the choice it is to describe.
QString info(const DialogUnderTest& d)
{
    return d.ui.label(QStringLiteral("About the model"))->text();
}

// The product is 6,500,000,000, more than a 32-bit int holds, so the first factor is a qint64 and
// the whole multiplication is done in 64 bits. The temporary path is measured because root_, and
// with it the data folder of the set-up, lies there.
bool room_for_a_set_up()
{
    return QStorageInfo(QDir::tempPath()).bytesAvailable() >= qint64(6500) * 1000 * 1000;
}

}  // namespace

// The temporary folder lives as long as the class and is shared by its tests, so what one test
// writes is still there for the next. Each test therefore keeps to its own subfolders ("hub",
// "settings", "data …"), while the capabilities and the environment are made anew around every
// test and data row.
class TestSeparatorChoice : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    // Held from init() to cleanup(), around set_up_demucs(), which changes the global HAS_DEMUCS.
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;

private Q_SLOTS:
    void initTestCase() { init_system_for_tests(); }

    // Qt Test runs this before each test function and each data row, so no row starts with the
    // variables another one set.
    void init()
    {
        caps_ = std::make_unique<ScopedCapabilities>();
        env_ = std::make_unique<ScopedEnv>();
        use_standin_command(*env_);
        // Both model caches point into the temporary folder; otherwise a model downloaded earlier
        // on the machine would change which ones the window calls downloaded.
        env_->set("HF_HUB_CACHE", root_.filePath(QStringLiteral("hub")));
        env_->set("TORCH_HOME", root_.filePath(QStringLiteral("torch")));
    }

    void cleanup()
    {
        // Taken down in the reverse order of init(), the environment before the capabilities it
        // was set up on top of.
        env_.reset();
        caps_.reset();
    }

    void the_model_box_says_what_each_model_is()
    {
        // htdemucs is downloaded already; the others are not.
        const QString snapshot = root_.filePath(QStringLiteral("hub/models--adefossez--HTDemucs/snapshots/1/"));
        // The yaml names the weights "955717e8" and the next line puts a file of that name beside
        // it: with both in place the label is expected to end in "Downloaded." They are written
        // before the window is built, so its first text can already count them.
        write(snapshot + QStringLiteral("htdemucs.yaml"), "models: ['955717e8']\n");
        write(snapshot + QStringLiteral("955717e8.safetensors"));
        DialogUnderTest d;
        QComboBox* box = d.ui.combo(QStringLiteral("Model"));
        QCOMPARE(box->count(), 8);
        for (int i = 0; i < box->count(); ++i)
            QVERIFY2(!box->itemData(i, Qt::ToolTipRole).toString().isEmpty(), qPrintable(box->itemText(i)));
        QCOMPARE(info(d), QStringLiteral("The default: Hybrid Transformer Demucs, drums, bass, other and vocals; good "
                                         "and fast. Downloaded."));
        d.ui.choose(QStringLiteral("Model"), QStringLiteral("htdemucs_ft"));
        // Nothing was written to the cache for this model, so its text has to end with the
        // download still to come; the part before is left open.
        QVERIFY2(info(d).endsWith(QStringLiteral("about four times slower. Downloaded by its first separation.")),
                 qPrintable(info(d)));
        d.ui.choose(QStringLiteral("Model"), QStringLiteral("hf://someone/htdemucs"));
        // The session keeps the name as it was typed, in lower case, while the label below names
        // the repository as someone/HTDemucs.
        QCOMPARE(d.dlg.session().model(), QStringLiteral("hf://someone/htdemucs"));
        QCOMPARE(info(d), QStringLiteral("From the Hugging Face hub (someone/HTDemucs), downloaded by its first "
                                         "separation."));
        d.ui.choose(QStringLiteral("Model"), QStringLiteral("my_fine_tune"));
        QVERIFY(info(d).startsWith(QStringLiteral("A model of your own")));
    }

    void a_models_folder_and_back()
    {
        // Has to come before any settings object is made, since QSettings applies a new path to
        // objects created afterwards. It also keeps the user's own settings out of the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, root_.filePath(QStringLiteral("settings")));
        const QString folder = root_.filePath(QStringLiteral("Mes mod\u00e8les"));
        // An empty weights file and a yaml that lists it twice make two models, "ours" and "pair";
        // the folder's name has a space and an accent to take such paths along.
        write(QDir(folder).filePath(QStringLiteral("ours.th")));
        write(QDir(folder).filePath(QStringLiteral("pair.yaml")), "models: ['ours', 'ours']\n");
        const QString empty = root_.filePath(QStringLiteral("empty"));
        QVERIFY(QDir().mkpath(empty));
        {
            // The block destroys this window before the second one is built, so the second can
            // know the folder from the settings alone.
            WindowUnderTest d;
            d.dlg.keep_settings_in(settings_in_usual_place());
            // With no models folder chosen there is nothing to go back from, so the way back must
            // not be on offer yet.
            QVERIFY(!d.ui.button(QStringLiteral("Demucs's Models"))->isVisible() ||
                    !d.ui.can_click(QStringLiteral("Demucs's Models")));
            // A folder without models is refused and changes nothing.
            d.log.file_answers.push_back(empty);
            QVERIFY(d.ui.click(QStringLiteral("Models Folder\u2026")));
            QCOMPARE(d.log.titles(), QStringList{"No Models"});
            QCOMPARE(d.dlg.session().separation_options().models_dir, QString());

            // The answer is queued before the click, because the folder dialog takes it while the
            // click is handled.
            d.log.file_answers.push_back(folder);
            QVERIFY(d.ui.click(QStringLiteral("Models Folder\u2026")));
            QCOMPARE(d.dlg.session().separation_options().models_dir, folder);
            QComboBox* box = d.ui.combo(QStringLiteral("Model"));
            QCOMPARE(box->count(), 2);
            QCOMPARE(box->itemText(0), QStringLiteral("ours"));
            // The default model is not in this folder, so the choice moves to the folder's first
            // model.
            QCOMPARE(d.dlg.session().model(), QStringLiteral("ours"));
            QCOMPARE(info(d), QStringLiteral("Models folder %1 (2 models)").arg(QDir::toNativeSeparators(folder)));
            // The second model is chosen so that the next run proves something: "ours" would also
            // come up as the first entry of a fresh list, "pair" does so only if it was
            // remembered.
            d.ui.choose(QStringLiteral("Model"), QStringLiteral("pair"));
            // A separation option changed afterwards keeps the folder.
            d.ui.choose(QStringLiteral("Format"), QStringLiteral("FLAC"));
            QCOMPARE(d.dlg.session().separation_options().models_dir, folder);
            d.dlg.close();
        }
        {
            // The next run has it again.
            WindowUnderTest d;
            d.dlg.keep_settings_in(settings_in_usual_place());
            QCOMPARE(d.dlg.session().separation_options().models_dir, folder);
            QCOMPARE(d.ui.combo(QStringLiteral("Model"))->currentText(), QStringLiteral("pair"));
            // Leaving the folder brings the eight models back, and as "pair" belongs to the
            // folder, the model falls back to the default.
            QVERIFY(d.ui.click(QStringLiteral("Demucs's Models")));
            QCOMPARE(d.dlg.session().separation_options().models_dir, QString());
            QCOMPARE(d.ui.combo(QStringLiteral("Model"))->count(), 8);
            QCOMPARE(d.dlg.session().model(), QStringLiteral("htdemucs"));
        }
    }

    void set_up_demucs_data()
    {
        // The row's name is used as well: it becomes part of the data folder's name in
        // set_up_demucs().
        QTest::addColumn<bool>("cancel");
        QTest::newRow("PyPI cannot be reached") << false;
        QTest::newRow("cancelled") << true;
    }

    // Where no separator is found the window offers to set Demucs up; the
    // set-up runs as a job, and a failure or a Cancel leaves nothing.
    void set_up_demucs()
    {
        QFETCH(bool, cancel);
        if (!room_for_a_set_up())
            QSKIP("less than 6.5 GB free: the set-up refuses before it starts");
        // Set before the window is built, so that it starts out without a separator and offers the
        // set-up.
        HAS_DEMUCS = false;
        // A data folder for each row, so that something left by one row cannot count in the check
        // at the end of another.
        const QString data = root_.filePath(QStringLiteral("data ") + QString::fromLatin1(QTest::currentDataTag()));
        env_->set("XDG_DATA_HOME", data);
        // pip against a port where nothing listens (PyPI that cannot be
        // reached), quickly; or, to cancel, against a long wait.
        env_->set("PIP_CONFIG_FILE", QStringLiteral("/dev/null"));
        // Packages from a find-links folder could be installed without the index, and the expected
        // failure would not come.
        env_->unset("PIP_FIND_LINKS");
        env_->set("PIP_RETRIES", QStringLiteral("0"));
        env_->set("PIP_TIMEOUT", QStringLiteral("3"));
        env_->set("PIP_INDEX_URL", QStringLiteral("http://127.0.0.1:9/simple"));
        DialogUnderTest d;
        QVERIFY(d.ui.can_click(QStringLiteral("Set Up Demucs\u2026")));
        QVERIFY(d.ui.click(QStringLiteral("Set Up Demucs\u2026")));
        // Checked without a wait: the job counts as running as soon as the click returns, and the
        // button has given way to the bar.
        QVERIFY(d.dlg.jobs().setting_up());
        QVERIFY(!d.ui.button(QStringLiteral("Set Up Demucs\u2026"))->isVisibleTo(&d.dlg));
        QVERIFY(d.ui.bar_text(QStringLiteral("Stems progress")).startsWith(QStringLiteral("Setting up Demucs 4.1")));
        QVERIFY(!d.ui.can_click(QStringLiteral("Extract Stems")));
        if (cancel) {
            // Cancel waits until the bar says "Making", so that the set-up is well under way and
            // there may be something to clear up; a cancel straight after the click would prove
            // less.
            QTRY_VERIFY_WITH_TIMEOUT(d.ui.bar_text(QStringLiteral("Stems progress")).startsWith(QStringLiteral("Making")),
                                     SETUP_LIMIT_MS);
            QVERIFY(d.ui.click(QStringLiteral("Cancel separation or repair")));
        }
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().setting_up(), SETUP_LIMIT_MS);
        if (cancel) {
            QCOMPARE(d.ui.bar_text(QStringLiteral("Stems progress")), QStringLiteral("Cancelled"));
            // A Cancel is the user's own wish and brings up no message, while a failure brings up
            // exactly one.
            QCOMPARE(d.log.titles(), QStringList());
        } else {
            QCOMPARE(d.log.titles(), QStringList{"Demucs Set-Up Error"});
            QVERIFY2(d.log.shown[0].text.startsWith(QStringLiteral("PyPI could not be reached")),
                     qPrintable(d.log.shown[0].text));
            QCOMPARE(d.ui.bar_text(QStringLiteral("Stems progress")), QStringLiteral("Set-up failed"));
            QVERIFY(d.ui.status().startsWith(QStringLiteral("The set-up of Demucs failed: PyPI could not be reached")));
        }
        QVERIFY(!HAS_DEMUCS);
        QVERIFY(d.ui.can_click(QStringLiteral("Set Up Demucs\u2026")));
        // Nothing half-made where stemdesk looks, nor beside it.
        QVERIFY(!QFileInfo(own_demucs_env()).exists() && !QFileInfo(own_demucs_env()).isSymLink());
        // The list is also empty if the folder was never made, so the check holds for both
        // outcomes.
        QCOMPARE(QDir(QFileInfo(own_demucs_env()).path() + QStringLiteral("/demucs-envs"))
                     .entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
                 QStringList());
    }
};

QTEST_MAIN(TestSeparatorChoice)
#include "test_separator_choice.moc"
