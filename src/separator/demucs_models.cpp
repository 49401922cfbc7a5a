/*
 * Answers questions about Demucs's models from a built-in table and from the files on disk,
 * without touching the network. A model's name leads either to its table entry, with its stems and
 * signatures, or to the places where its files would lie: the Hugging Face cache, PyTorch's cache
 * or a folder of the user's own. A model counts as downloaded only when one cache holds all its
 * parts. Nothing found on disk is remembered, so each call sees the files and environment
 * variables as they are then.
 */
#include "separator/demucs_models.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace stemdesk {

namespace {

// Must stay above SIX and the table, which copy it: constants of one file are initialized in the
// order they are written.
const QStringList FOUR = {QStringLiteral("drums"), QStringLiteral("bass"), QStringLiteral("other"),
                          QStringLiteral("vocals")};
const QStringList SIX = FOUR + QStringList{QStringLiteral("guitar"), QStringLiteral("piano")};

// The bags as Demucs publishes them (its remote/*.yaml), in the order the
// window offers them: the signatures name the files of its older download
// place.
const QList<DemucsModel> MODELS = {
    {QStringLiteral("htdemucs"),
     QStringLiteral("The default: Hybrid Transformer Demucs, drums, bass, other and vocals; good and fast."), 1,
     false, {QStringLiteral("955717e8")}, FOUR},
    {QStringLiteral("htdemucs_ft"),
     QStringLiteral("htdemucs fine-tuned, one model per stem: a bit better, about four times slower."), 4, false,
     {QStringLiteral("f7e0c4bc"), QStringLiteral("d12395a8"), QStringLiteral("92cfc3b6"),
      QStringLiteral("04573f0d")}, FOUR},
    {QStringLiteral("htdemucs_6s"),
     QStringLiteral("Six stems: adds guitar and piano (the piano stem is weak)."), 1, false,
     {QStringLiteral("5c90dfd2")}, SIX},
    {QStringLiteral("mdx"),
     QStringLiteral("The MDX challenge's bag of four models, trained on MUSDB HQ only."), 4, false,
     {QStringLiteral("0d19c1c6"), QStringLiteral("7ecf8ec1"), QStringLiteral("c511e2ab"),
      QStringLiteral("7d865c68")}, FOUR},
    {QStringLiteral("mdx_q"),
     QStringLiteral("mdx quantized: a smaller download, a little worse; needs diffq."), 4, true,
     {QStringLiteral("6b9c2ca1"), QStringLiteral("b72baf4e"), QStringLiteral("42e558d4"),
      QStringLiteral("305bc58f")}, FOUR},
    {QStringLiteral("mdx_extra"),
     QStringLiteral("The MDX challenge's bag of four, trained with extra songs: better than mdx."), 4, false,
     {QStringLiteral("e51eebcc"), QStringLiteral("a1d90b5c"), QStringLiteral("5d2d6c55"),
      QStringLiteral("cfa93e08")}, FOUR},
    {QStringLiteral("mdx_extra_q"),
     QStringLiteral("mdx_extra quantized: a smaller download, a little worse; needs diffq."), 4, true,
     {QStringLiteral("83fc094f"), QStringLiteral("464b36d7"), QStringLiteral("14fc6a69"),
      QStringLiteral("7fd6ef75")}, FOUR},
    {QStringLiteral("hdemucs_mmi"),
     QStringLiteral("Hybrid Demucs v3, trained on 800 more songs; the older model, a little below htdemucs."), 1,
     false, {QStringLiteral("75fc33f5")}, FOUR},
};

// Only joins the path; whether the folder exists is left to the caller's listing. The relative
// part is read as Latin-1, so keep it plain ASCII.
QString home_path(const char* relative)
{
    return QDir(QDir::homePath()).filePath(QString::fromLatin1(relative));
}

// A variable that is unset and one that is set to nothing both come back empty, so the callers go
// on to the next place in either case.
QString env_path(const char* name)
{
    return qEnvironmentVariable(name);
}

// The Hugging Face cache, where Demucs 4.1 keeps what it loads from the hub.
QString hf_cache_dir()
{
    // The most specific variable wins. The first two name the cache itself and are used as they
    // stand; the later ones name a folder above it, so HF_HOME=/data/hf gives /data/hf/hub.
    if (const QString dir = env_path("HF_HUB_CACHE"); !dir.isEmpty())
        return dir;
    if (const QString dir = env_path("HUGGINGFACE_HUB_CACHE"); !dir.isEmpty())
        return dir;
    if (const QString home = env_path("HF_HOME"); !home.isEmpty())
        return QDir(home).filePath(QStringLiteral("hub"));
    if (const QString cache = env_path("XDG_CACHE_HOME"); !cache.isEmpty())
        return QDir(cache).filePath(QStringLiteral("huggingface/hub"));
    return home_path(".cache/huggingface/hub");
}

// Where PyTorch's hub downloads go: Demucs's older download place.
QString torch_checkpoints_dir()
{
    // TORCH_HOME is PyTorch's own folder, so only hub/checkpoints is added; XDG_CACHE_HOME is
    // shared by many programs and needs the torch part too.
    if (const QString home = env_path("TORCH_HOME"); !home.isEmpty())
        return QDir(home).filePath(QStringLiteral("hub/checkpoints"));
    if (const QString cache = env_path("XDG_CACHE_HOME"); !cache.isEmpty())
        return QDir(cache).filePath(QStringLiteral("torch/hub/checkpoints"));
    return home_path(".cache/torch/hub/checkpoints");
}

// The model signatures a bag's .yaml lists ("models: ['a', 'b']" or a
// block list), as Demucs reads them.
QStringList bag_signatures(const QString& yaml_path)
{
    // A file that can't be opened gives an empty list, the same as a bag without models, so
    // callers must treat empty as "unknown" and not as "nothing needed".
    QFile file(yaml_path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A bag file is a few lines; anything larger is not one.
    const QString text = QString::fromUtf8(file.read(64 * 1024));
    // The brackets may span several lines, since the capture takes everything up to the closing
    // one.
    static const QRegularExpression inline_list(QStringLiteral("^models:\\s*\\[([^\\]]*)\\]"),
                                                QRegularExpression::MultilineOption);
    static const QRegularExpression block_item(QStringLiteral("^\\s*-\\s*['\"]?([^'\"\\s]+)['\"]?\\s*$"));
    static const QRegularExpression separator(QStringLiteral("[,\\s'\"]+"));
    // For ['a1', 'b2'] the capture is 'a1', 'b2' with its quotes; splitting at runs of commas,
    // blanks and quotes leaves a1 and b2, and the empty pieces at the ends are skipped.
    if (const QRegularExpressionMatch m = inline_list.match(text); m.hasMatch())
        return m.captured(1).split(separator, Qt::SkipEmptyParts);
    QStringList sigs;
    bool in_models = false;
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("models:"))) {
            in_models = true;
            continue;
        }
        // Items before the "models:" line belong to another key, such as a list of weights, and
        // must not be taken for signatures.
        if (!in_models)
            continue;
        const QRegularExpressionMatch item = block_item.match(line);
        // The first line that isn't an item ends the list, be it a blank line or the next key;
        // otherwise a later key's items would be added.
        if (!item.hasMatch())
            break;
        sigs.append(item.captured(1));
    }
    return sigs;
}

// Whether a snapshot of the hub repository holds the bag and each of its
// models (the yaml, then <signature>.safetensors per model).
bool in_hf_cache(const QString& model)
{
    const QString repo = hf_repo_of(model);
    if (repo.isEmpty())
        return false;
    QString name = is_hf_model(model) ? model.mid(HF_PREFIX.size()) : model;
    name = name.section(QLatin1Char('/'), -1);
    const QString snapshots =
        QDir(hf_cache_dir()).filePath(QStringLiteral("models--") + QString(repo).replace(QLatin1Char('/'),
                                                                                        QStringLiteral("--")) +
                                      QStringLiteral("/snapshots"));
    // There is one folder per downloaded revision, and any complete one will do. A cache that
    // doesn't exist lists as empty, and the answer is then false.
    for (const QFileInfo& snapshot : QDir(snapshots).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString yaml = QDir(snapshot.filePath()).filePath(name + QStringLiteral(".yaml"));
        if (!QFileInfo(yaml).isFile())
            continue;
        const QStringList sigs = bag_signatures(yaml);
        // The test for empty is needed because all_of() is true of an empty list: a bag that
        // couldn't be read would otherwise count as downloaded. The snapshot's entries may be
        // links, and isFile() is false for one whose target is gone.
        if (!sigs.isEmpty() && std::all_of(sigs.cbegin(), sigs.cend(), [&](const QString& sig) {
                return QFileInfo(QDir(snapshot.filePath()).filePath(sig + QStringLiteral(".safetensors"))).isFile();
            }))
            return true;
    }
    return false;
}

bool in_torch_cache(const QString& model)
{
    // This cache names files by signature, which only the table knows, so a model outside it can't
    // be found here.
    const DemucsModel* known = find_demucs_model(model);
    if (!known)
        return false;
    const QDir dir(torch_checkpoints_dir());
    // The checksum after the dash isn't in the table, hence the wildcard. Every signature must
    // have a file: htdemucs_ft with three of its four models is not downloaded.
    return std::all_of(known->signatures.cbegin(), known->signatures.cend(), [&](const QString& sig) {
        return !dir.entryList({sig + QStringLiteral("-*.th")}, QDir::Files).isEmpty();
    });
}

// The name Demucs's local repository gives a model file: its base name, up
// to a "-<checksum>" part.
QString local_model_name(const QFileInfo& file)
{
    // Only .th files lose their last dash part: "my-model-1234abcd.th" gives "my-model" and
    // "plain.th" gives "plain", while "my-bag.yaml" keeps its dash.
    const QString stem = file.completeBaseName();
    return file.suffix() == QLatin1String("th") && stem.contains(QLatin1Char('-')) ? stem.section(QLatin1Char('-'), 0, -2)
                                                                                  : stem;
}

}  // namespace

const QList<DemucsModel>& demucs_models()
{
    return MODELS;
}

// Looks the model up by the part after the last slash, so a hub name ending in a known one gets
// that model's stems. Empty means the stems can't be told beforehand, not that there are none.
// With two stems, "vocals" gives "vocals" and "no_vocals", without a check that the model makes
// it.
QStringList expected_stems(const QString& model, const QString& two_stems)
{
    const DemucsModel* known = find_demucs_model(model.section(QLatin1Char('/'), -1));
    if (!known)
        return {};
    if (!two_stems.isEmpty())
        return {two_stems, QStringLiteral("no_") + two_stems};
    return known->stems;
}

QStringList demucs_model_names()
{
    QStringList names;
    for (const DemucsModel& model : MODELS)
        names.append(model.name);
    return names;
}

// The name must match exactly, case included. The pointer leads into the constant table, so it
// stays valid while the program runs and must not be deleted; it is null for an unknown name.
const DemucsModel* find_demucs_model(const QString& name)
{
    const auto it = std::find_if(MODELS.cbegin(), MODELS.cend(), [&](const DemucsModel& m) { return m.name == name; });
    return it == MODELS.cend() ? nullptr : &*it;
}

bool is_hf_model(const QString& model)
{
    return model.startsWith(HF_PREFIX);
}

QString model_folder_name(const QString& model)
{
    // Demucs 4.1: args.name.replace('hf://', '').replace('/', '_').
    return QString(model).remove(HF_PREFIX).replace(QLatin1Char('/'), QLatin1Char('_'));
}

QString hf_repo_of(const QString& model)
{
    QString name = model;
    QString space = HF_DEMUCS_NAMESPACE;
    if (is_hf_model(model)) {
        name = model.mid(HF_PREFIX.size());
        // A hub name without a slash keeps Demucs's own namespace; with one, the part before the
        // first slash replaces it.
        if (name.contains(QLatin1Char('/'))) {
            space = name.section(QLatin1Char('/'), 0, 0);
            name = name.section(QLatin1Char('/'), 1);
        }
    }
    // A prefix with nothing after it, or a missing namespace, names no repository; callers test
    // for the empty result.
    if (name.isEmpty() || space.isEmpty())
        return QString();
    // Demucs's hf_repo_name().
    QString repo;
    // "htdemucs_ft" becomes "HTDemucs-ft", the 9 being the length of "htdemucs_"; "mdx_q" matches
    // neither case and becomes "Demucs-mdx_q".
    if (name == QLatin1String("htdemucs"))
        repo = QStringLiteral("HTDemucs");
    else if (name.startsWith(QLatin1String("htdemucs_")))
        repo = QStringLiteral("HTDemucs-") + name.mid(9);
    else
        repo = QStringLiteral("Demucs-") + name;
    return space + QLatin1Char('/') + repo;
}

// Either cache is enough, but one of them must hold the whole model: parts spread over both don't
// add up.
bool model_downloaded(const QString& model)
{
    return in_hf_cache(model) || in_torch_cache(model);
}

QStringList models_in_folder(const QString& folder)
{
    // A set, because a bag and a single model, or two files differing only in checksum, can share
    // one name. It has no order of its own, so the names are sorted before they are returned.
    QSet<QString> names;
    const QFileInfoList files =
        QDir(folder).entryInfoList({QStringLiteral("*.yaml"), QStringLiteral("*.th")}, QDir::Files);
    for (const QFileInfo& file : files)
        names.insert(local_model_name(file));
    QStringList sorted(names.cbegin(), names.cend());
    sorted.sort();
    return sorted;
}

// The number of models that a name in the user's folder stands for: 1 for a single .th model, the
// count of signatures for a bag, and 0 when the folder has neither.
int bag_size_in_folder(const QString& models_folder, const QString& model)
{
    const QDir dir(models_folder);
    const QString yaml = dir.filePath(model + QStringLiteral(".yaml"));
    // Demucs takes a single model before a bag of the same name.
    for (const QFileInfo& file : dir.entryInfoList({QStringLiteral("*.th")}, QDir::Files)) {
        if (local_model_name(file) == model)
            return 1;
    }
    // A bag whose list can't be read still counts as one, which keeps 0 for "not there".
    if (QFileInfo(yaml).isFile())
        return std::max<int>(1, static_cast<int>(bag_signatures(yaml).size()));
    return 0;
}

}  // namespace stemdesk
