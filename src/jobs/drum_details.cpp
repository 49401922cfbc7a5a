// The drum details: kick, snare, hi-hat and percussion files derived from
// the drums stem with ffmpeg filter chains.

#include "jobs/drum_details.h"

#include <QDir>

#include <algorithm>
#include <numeric>

#include "core/file_names.h"

namespace stemdesk {

double drum_detail_weight(const QString& filter_chain)
{
    // The whole text of the chain is compared, so one changed character makes it count as outside
    // the table.
    for (const DrumDetailKind& k : DRUM_DETAIL_KINDS) {
        if (k.filter_chain == filter_chain)
            return k.weight;
    }
    return 1.0;
}

// With weights {3, 1, 2, 2} and two processes the order is 0, 2, 3, 1: index 0 opens the first
// group (load 3), 2 and 3 go to the second (load 4), 1 returns to the first, giving {0, 1} and {2,
// 3}.
QList<QList<qsizetype>> drum_detail_groups(const QList<double>& weights, qsizetype processes)
{
    QList<qsizetype> order(weights.size());
    std::iota(order.begin(), order.end(), qsizetype{0});
    // Stable, so equal weights keep their input order and the same input gives the same groups.
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) { return weights[a] > weights[b]; });
    // Zero or negative processes count as one. The inner max keeps the upper bound at 1 for an
    // empty list, as std::clamp needs bounds in order.
    const qsizetype count = std::clamp(processes, qsizetype{1}, std::max(qsizetype{1}, weights.size()));
    QList<QList<qsizetype>> groups(count);
    QList<double> loads(count, 0.0);
    for (const qsizetype i : order) {
        const auto lightest = std::min_element(loads.begin(), loads.end()) - loads.begin();
        groups[lightest].append(i);
        loads[lightest] += weights[i];
    }
    for (QList<qsizetype>& group : groups)
        std::sort(group.begin(), group.end());
    // No weights leave the single group empty, and weights of 0 all land in the first group; both
    // cases are dropped here.
    groups.removeIf([](const QList<qsizetype>& group) { return group.isEmpty(); });
    return groups;
}

QString drum_detail_output_path(const QString& drums_path, const QString& suffix, const QString& fallback_dir)
{
    const QString name = last_path_component(drums_path);
    const QString folder_part = drums_path.left(drums_path.size() - name.size());
    const QString folder = folder_part.isEmpty() ? fallback_dir : folder_part;
    return QDir(folder).filePath(base_name_without_ext(drums_path) + QLatin1Char('_') + suffix +
                                 QStringLiteral(".wav"));
}

QStringList drum_detail_command(const QString& drums_path, const QString& filter_chain, const QString& written_path)
{
    // The format is named with -f because ffmpeg would otherwise choose it by the file's
    // extension.
    return {QStringLiteral("ffmpeg"), QStringLiteral("-y"),    QStringLiteral("-i"),  drums_path,
            QStringLiteral("-af"),    filter_chain,            QStringLiteral("-ac"), QStringLiteral("2"),
            QStringLiteral("-ar"),    QStringLiteral("48000"), QStringLiteral("-f"),  QStringLiteral("wav"),
            written_path};
}

QStringList drum_details_command(const QString& drums_path, const QList<DrumDetailOutput>& outputs)
{
    QString split = QStringLiteral("[0:a]asplit=%1").arg(outputs.size());
    QStringList chains;
    QStringList maps;
    for (qsizetype i = 0; i < outputs.size(); ++i) {
        split += QStringLiteral("[in%1]").arg(i);
        // The number goes in before the chain, so a percent sign with a digit inside the chain is
        // not replaced. Two outputs with chains A and B give
        // "[0:a]asplit=2[in0][in1];[in0]A[out0];[in1]B[out1]".
        chains.append(QStringLiteral("[in%1]%2[out%1]").arg(i).arg(outputs[i].filter_chain));
        // ffmpeg applies output options only to the next output file, so each file needs its own
        // set.
        maps << QStringLiteral("-map") << QStringLiteral("[out%1]").arg(i) << QStringLiteral("-ac")
             << QStringLiteral("2") << QStringLiteral("-ar") << QStringLiteral("48000") << QStringLiteral("-f")
             << QStringLiteral("wav") << outputs[i].written_path;
    }
    return QStringList{QStringLiteral("ffmpeg"),
                       QStringLiteral("-y"),
                       QStringLiteral("-filter_complex_threads"),
                       QStringLiteral("1"),
                       QStringLiteral("-i"),
                       drums_path,
                       QStringLiteral("-filter_complex"),
                       (QStringList{split} + chains).join(QLatin1Char(';'))} +
           maps;
}

QString drum_detail_partial_path(const QString& output_path)
{
    return output_path + QStringLiteral(".part");
}

}  // namespace stemdesk
