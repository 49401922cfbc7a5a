// The window's road with the real Demucs command, offline, as a user takes
// it: stemdesk's own Demucs environment found first (the data folder's
// link to it), a models folder of small untrained models chosen with
// "Models Folder…", Extract Stems on a song with accents in its name, then
// a second song as two stems in FLAC, then a model name typed wrong; the
// stems bar only rises, and the list and pads show each result.

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <filesystem>
#include <memory>

#include "core/demucs_lookup.h"
#include "core/tools.h"
#include "jobs/song_jobs.h"
#include "session/stem_session.h"
#include "support/media.h"
#include "support/real_demucs.h"
#include "support/scoped_env.h"
#include "support/test_support.h"
#include "support/ui/dialog_fixture.h"
#include "ui/url_demucs_dialog.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

constexpr int JOB_LIMIT_MS = 300000;

// The stems bar's values while a separation runs, in order.
QList<int> values(const QSignalSpy& spy)
{
    QList<int> out;
    for (const QList<QVariant>& report : spy) {
        if (report[0].toInt() >= 0)
            out.append(report[0].toInt());
    }
    return out;
}

}  // namespace

class TestRealSeparation : public QObject {
    Q_OBJECT

    QTemporaryDir root_;
    std::unique_ptr<ScopedCapabilities> caps_;
    std::unique_ptr<ScopedEnv> env_;

private Q_SLOTS:
    void initTestCase()
    {
        if (const QString why = missing_real_demucs_reason(); !why.isEmpty())
            QSKIP(qPrintable(why));
        init_system_for_tests();
        caps_ = std::make_unique<ScopedCapabilities>();
        env_ = std::make_unique<ScopedEnv>();
        use_real_demucs(*env_);
        // The real Demucs is stemdesk's own: PATH does not have it.
        env_->remove_from_path(QFileInfo(demucs_in_env(real_demucs_env())).absolutePath());
        const QString data = root_.filePath(QStringLiteral("data"));
        QVERIFY(QDir().mkpath(data + QStringLiteral("/stemdesk")));
        env_->set("XDG_DATA_HOME", data);
        std::error_code ec;
        std::filesystem::create_directory_symlink(std::filesystem::path(real_demucs_env().toStdString()),
                                                  std::filesystem::path(own_demucs_env().toStdString()), ec);
        QVERIFY(!ec);
        QVERIFY(QDir().mkpath(root_.filePath(QStringLiteral("tmp"))));
        env_->set("TMPDIR", root_.filePath(QStringLiteral("tmp")));
        QCOMPARE(find_separator(QString()).program, demucs_in_env(own_demucs_env()));
    }

    void cleanupTestCase()
    {
        env_.reset();
        caps_.reset();
    }

    void a_song_then_another_then_a_wrong_model()
    {
        WindowUnderTest d;
        const QString first = root_.filePath(QStringLiteral("\u00c9t\u00e9 indien.wav"));
        QVERIFY(make_sweep(first, 4.0, Sweep{300.0, 400.0}));
        QSignalSpy bar(&d.dlg.jobs(), &SongJobs::stems_progress);

        // Models Folder…: the folder's models replace Demucs's in the box.
        d.log.file_answers.push_back(test_models_dir());
        QVERIFY(d.ui.click("Models Folder\u2026"));
        QCOMPARE(d.dlg.session().separation_options().models_dir, test_models_dir());
        QVERIFY(d.ui.label("About the model")->text().startsWith(QStringLiteral("Models folder ")));
        d.ui.choose("Model", QStringLiteral("tiny"));
        d.ui.set_checked("Use only this range", false);
        QVERIFY(load_and_wait(d.dlg, first));
        QVERIFY(d.ui.click("Extract Stems"));
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
        QVERIFY2(d.log.titles().isEmpty(), qPrintable(shown_texts(d.log).join(QLatin1Char('\n'))));
        const QString stems_dir = QDir(d.home.recordings()).filePath(QStringLiteral("\u00c9t\u00e9_indien/tiny/\u00c9t\u00e9_indien"));
        QCOMPARE(d.dlg.session().stems_dir(), stems_dir);
        QCOMPARE(d.ui.rows(), (QStringList{"Vocals \u2014 vocals.wav", "Drums \u2014 drums.wav", "Bass \u2014 bass.wav",
                                           "Melody \u2014 other.wav"}));
        QList<int> seen = values(bar);
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));
        QCOMPARE(seen.last(), 100);
        for (const QString& stem : QDir(stems_dir).entryList({QStringLiteral("*.wav")}, QDir::Files)) {
            const auto info = probe_media(QDir(stems_dir).filePath(stem));
            QVERIFY(info && qAbs(info->duration_s - 4.0) < 0.05);
        }

        // A second song, two stems in FLAC.
        const QString second = root_.filePath(QStringLiteral("F\u00fcnf Minuten.wav"));
        QVERIFY(make_sweep(second, 3.0, Sweep{500.0, 300.0}));
        QVERIFY(load_and_wait(d.dlg, second));
        d.ui.choose("Stems", QStringLiteral("Vocals / No vocals"));
        d.ui.choose("Format", QStringLiteral("FLAC"));
        bar.clear();
        QVERIFY(d.ui.click("Extract Stems"));
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
        QVERIFY2(d.log.titles().isEmpty(), qPrintable(shown_texts(d.log).join(QLatin1Char('\n'))));
        QCOMPARE(QDir(d.dlg.session().stems_dir()).entryList(QDir::Files, QDir::Name),
                 (QStringList{"mix.flac", "no_vocals.flac", "stemdesk-remainder.json", "stemdesk-song.json", "vocals.flac"}));
        QCOMPARE(d.ui.rows().size(), 2);
        seen = values(bar);
        QVERIFY(std::is_sorted(seen.cbegin(), seen.cend()));

        // A model typed wrong: the models folder's words, and nothing left.
        d.ui.choose("Model", QStringLiteral("tinny"));
        const QStringList before = QDir(d.home.recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        QVERIFY(d.ui.click("Extract Stems"));
        QTRY_VERIFY_WITH_TIMEOUT(!d.dlg.jobs().separating(), JOB_LIMIT_MS);
        QCOMPARE(d.log.titles(), QStringList{"Demucs Error"});
        QVERIFY2(d.log.shown[0].text.startsWith(QStringLiteral("The models folder %1 has no model 'tinny'.")
                                                    .arg(QDir::toNativeSeparators(test_models_dir()))),
                 qPrintable(d.log.shown[0].text));
        QVERIFY(d.log.shown[0].text.contains(QStringLiteral("It holds: tiny, tiny4, tiny4b, tiny6, tiny_pair.")));
        QCOMPARE(d.ui.bar_text("Stems progress"), QStringLiteral("Failed"));
        QCOMPARE(QDir(d.home.recordings()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), before);
    }
};

QTEST_MAIN(TestRealSeparation)
#include "test_real_separation.moc"
