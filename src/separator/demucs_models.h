#pragma once

// The separator's models as Demucs 4.1 names them: what each is, where
// Demucs keeps its weights once downloaded, the folder it writes a model's
// stems into, and the models of a local models folder (Demucs's --repo).
// Reads files only (the download caches, a models folder); starts nothing.
// Stateless; safe on any thread.

#include <QList>
#include <QString>
#include <QStringList>

namespace stemdesk {

struct DemucsModel {
    QString name;
    // What it is and what it costs, in a few words for the model box.
    QString description;
    // How many models its bag holds: Demucs draws one progress bar per
    // model (and shift) of the bag.
    int bag_size = 1;
    // Quantized weights: Demucs needs the diffq package to load them.
    bool needs_diffq = false;
    // The signatures of the bag's models, as the files of Demucs's older
    // download place are named (<signature>-<checksum>.th).
    QStringList signatures;
    // The stems it makes, as Demucs names their files.
    QStringList stems;
};

// The models offered, in the window's order (htdemucs, the default, first).
const QList<DemucsModel>& demucs_models();
// The stems a separation with `model` and `two_stems` ("" for all) writes:
// its stems, or the one kept and the rest ("vocals", "no_vocals"); empty
// for a model of one's own, whose stems stemdesk cannot know.
QStringList expected_stems(const QString& model, const QString& two_stems);

// The names of demucs_models(), in that order.
QStringList demucs_model_names();
// The entry of a model offered, or null for another name.
const DemucsModel* find_demucs_model(const QString& name);

inline const QString DEFAULT_MODEL = QStringLiteral("htdemucs");

// A model that Demucs 4.1 loads from the Hugging Face hub by name:
// "hf://name" (from adefossez, where Demucs's own models live) or
// "hf://namespace/name".
bool is_hf_model(const QString& model);
inline const QString HF_PREFIX = QStringLiteral("hf://");
// The namespace of Demucs's own models on the hub.
inline const QString HF_DEMUCS_NAMESPACE = QStringLiteral("adefossez");

// The folder Demucs writes a model's stems into, below its output folder:
// the name itself, or for "hf://namespace/name" "namespace_name".
QString model_folder_name(const QString& model);

// The hub repository Demucs 4.1 loads a model from: "adefossez/HTDemucs"
// for htdemucs, "adefossez/HTDemucs-ft" for htdemucs_ft,
// "adefossez/Demucs-mdx_q" for mdx_q, "someone/HTDemucs" for
// "hf://someone/htdemucs".
QString hf_repo_of(const QString& model);

// Whether the weights of `model` are on this machine already, in the
// Hugging Face cache (HF_HUB_CACHE, HF_HOME/hub or ~/.cache/huggingface/hub)
// or in the older place Demucs downloaded to (TORCH_HOME/hub/checkpoints or
// ~/.cache/torch/hub/checkpoints): the first separation with a model that
// is not downloads it.
bool model_downloaded(const QString& model);

// The models of a local models folder (Demucs's --repo): each bag (a
// .yaml file) and each single model (<signature>[-<checksum>].th), by the
// name Demucs takes for "-n", sorted. Empty for a folder that is missing.
QStringList models_in_folder(const QString& folder);

// How many models the bag of `model` in `models_folder` holds (its .yaml's
// list), or 1 for a single model; 0 when the folder does not have it.
int bag_size_in_folder(const QString& models_folder, const QString& model);

}  // namespace stemdesk
