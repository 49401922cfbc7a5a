// Demucs's models as stemdesk knows them: the folder a model's stems land
// in (hf:// names included), the hub repository it comes from, whether its
// weights are on this machine (the Hugging Face cache, PyTorch's older
// place), and the models of a models folder.

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

#include "separator/demucs_models.h"
#include "support/scoped_env.h"

using namespace stemdesk;
using namespace stemdesk::test;

namespace {

// Makes the missing parent folders first, because QFile creates a file but not the folders above
// it. Without content the file is empty, which is enough wherever a test depends on a file's name
// alone. A file that cannot be opened is passed over silently, and shows up only in the caller's
// comparison.
void write(const QString& path, const QByteArray& content = QByteArray())
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(content);
}

}  // namespace

// The name tests are pure look-ups; the other two build small trees of files in temporary folders
// and ask what is found there. The weight files are empty, so the answers rest on file names and
// on the text of the yaml files, not on real weights.
class TestDemucsModels : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void names_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("folder");
        QTest::addColumn<QString>("repo");
        QTest::newRow("htdemucs") << "htdemucs" << "htdemucs" << "adefossez/HTDemucs";
        QTest::newRow("htdemucs_ft") << "htdemucs_ft" << "htdemucs_ft" << "adefossez/HTDemucs-ft";
        QTest::newRow("mdx_extra_q") << "mdx_extra_q" << "mdx_extra_q" << "adefossez/Demucs-mdx_extra_q";
        QTest::newRow("hf, Demucs's own namespace") << "hf://htdemucs_6s" << "htdemucs_6s" << "adefossez/HTDemucs-6s";
        QTest::newRow("hf, another namespace") << "hf://someone/htdemucs" << "someone_htdemucs" << "someone/HTDemucs";
    }

    void names()
    {
        QFETCH(QString, model);
        QFETCH(QString, folder);
        QFETCH(QString, repo);
        QCOMPARE(model_folder_name(model), folder);
        QCOMPARE(hf_repo_of(model), repo);
    }

    void offered_in_order()
    {
        // Comparing the lists checks the order as well as the names, so a model added to the table
        // must be added here in its place.
        QCOMPARE(demucs_model_names(), (QStringList{"htdemucs", "htdemucs_ft", "htdemucs_6s", "mdx", "mdx_q",
                                                    "mdx_extra", "mdx_extra_q", "hdemucs_mmi"}));
        // Ties the table's fields together: the bag size must equal the number of signatures, and
        // diffq must be asked for exactly when the name ends in _q, as with mdx_q.
        for (const DemucsModel& model : demucs_models()) {
            QVERIFY(!model.description.isEmpty());
            QCOMPARE(model.bag_size, static_cast<int>(model.signatures.size()));
            QCOMPARE(model.needs_diffq, model.name.endsWith(QLatin1String("_q")));
        }
    }

    void downloaded_data()
    {
        QTest::addColumn<QString>("model");
        QTest::addColumn<QStringList>("files");  // "hub/…" below HF_HUB_CACHE, "torch/…" below TORCH_HOME
        QTest::addColumn<bool>("downloaded");
        // The hub cache's layout: models--owner--name, then snapshots, then a folder for each
        // revision. The revision 0123abc is made up.
        const QString ht = QStringLiteral("hub/models--adefossez--HTDemucs/snapshots/0123abc/");
        const QString ft = QStringLiteral("hub/models--adefossez--HTDemucs-ft/snapshots/0123abc/");
        QTest::newRow("nothing") << "htdemucs" << QStringList{} << false;
        // An entry is a path, or a path and its content with "=" between them. The yaml lists
        // 955717e8, and a file of that name lies beside it.
        QTest::newRow("the hub's bag and its model")
            << "htdemucs" << QStringList{ht + "htdemucs.yaml=models: ['955717e8']\n", ht + "955717e8.safetensors"}
            << true;
        QTest::newRow("the bag without its model (a download cut short)")
            << "htdemucs" << QStringList{ht + "htdemucs.yaml=models: ['955717e8']\n"} << false;
        // Three of the four listed models are there, so the bag as a whole does not count as
        // downloaded. The list is written with dashes here, and in brackets in the rows above.
        QTest::newRow("a bag of four, a block list, one model missing")
            << "htdemucs_ft"
            << QStringList{ft + "htdemucs_ft.yaml=models:\n- f7e0c4bc\n- d12395a8\n- 92cfc3b6\n- 04573f0d\n",
                           ft + "f7e0c4bc.safetensors", ft + "d12395a8.safetensors", ft + "92cfc3b6.safetensors"}
            << false;
        // Here no yaml is needed: the file is matched by the signature before the dash, with the
        // rest of its name following.
        QTest::newRow("PyTorch's older place")
            << "htdemucs" << QStringList{"torch/hub/checkpoints/955717e8-8726e21a.th"} << true;
        QTest::newRow("another namespace on the hub")
            << "hf://someone/htdemucs"
            << QStringList{"hub/models--someone--HTDemucs/snapshots/1/htdemucs.yaml=models: ['a1']\n",
                           "hub/models--someone--HTDemucs/snapshots/1/a1.safetensors"}
            << true;
        // The file's name begins with the model's name, yet the answer is no: mine is not one of
        // the models stemdesk knows.
        QTest::newRow("a name of one's own") << "mine" << QStringList{"torch/hub/checkpoints/mine-00.th"} << false;
    }

    void downloaded()
    {
        QFETCH(QString, model);
        QFETCH(QStringList, files);
        QFETCH(bool, downloaded);
        QTemporaryDir caches;
        ScopedEnv env;
        // Both places point into the temporary folder, so that weights already on the machine do
        // not decide a row.
        env.set("HF_HUB_CACHE", caches.filePath(QStringLiteral("hub")));
        env.set("TORCH_HOME", caches.filePath(QStringLiteral("torch")));
        // Splits at the first "=": the path is what stands before it, the content everything after
        // it. An entry without "=" gives an empty file.
        for (const QString& file : files)
            write(caches.filePath(file.section(QLatin1Char('='), 0, 0)), file.section(QLatin1Char('='), 1).toUtf8());
        QCOMPARE(model_downloaded(model), downloaded);
    }

    void a_models_folder()
    {
        QTemporaryDir folder;
        write(folder.filePath(QStringLiteral("tiny4-1a2b3c4d.th")));
        write(folder.filePath(QStringLiteral("other.th")));
        write(folder.filePath(QStringLiteral("pair.yaml")), "models: ['tiny4', 'other']\n");
        write(folder.filePath(QStringLiteral("readme.txt")));
        // The names come back sorted, without endings, and tiny4 without the part after its dash;
        // readme.txt is no model. The files were written in another order, so the sorting is
        // really tested.
        QCOMPARE(models_in_folder(folder.path()), (QStringList{"other", "pair", "tiny4"}));
        // A yaml counts the models it lists, a single .th file counts as one, and 0 means that the
        // folder has no such model.
        QCOMPARE(bag_size_in_folder(folder.path(), QStringLiteral("pair")), 2);
        QCOMPARE(bag_size_in_folder(folder.path(), QStringLiteral("tiny4")), 1);
        QCOMPARE(bag_size_in_folder(folder.path(), QStringLiteral("absent")), 0);
        // A folder that does not exist gives an empty list, not an error.
        QCOMPARE(models_in_folder(folder.filePath(QStringLiteral("gone"))), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDemucsModels)
#include "test_demucs_models.moc"
