#pragma once

// Demucs 4.1 as stemdesk's separator: its models (separator/demucs_models),
// where it is (core/demucs_lookup), its command line
// (demucs_option_arguments), its set-up (separator/demucs_setup), its
// progress bars (separator/demucs_progress) and its failures
// (separator/demucs_failure) behind the Separator seam.

#include "separator/separator.h"

namespace stemdesk {

class DemucsSeparator : public Separator {
public:
    QString name() const override;
    QString default_model() const override;
    QList<SeparatorModelChoice> models(const QString& models_dir) const override;
    QString model_info(const QString& model, const QString& models_dir) const override;
    QString models_folder_kinds() const override;
    bool offers(const QString& model) const override;
    QStringList expected_stems(const QString& model, const QString& two_stems) const override;
    QString stems_folder_name(const QString& model) const override;
    SeparatorLaunch launch(const QString& model, const QString& out_root, const QStringList& inputs,
                           const SeparationOptions& options) const override;
    QString needs_problem(const QString& model, const SeparationOptions& options) const override;
    QString not_found_text() const override;
    QString set_up_place() const override;
    QString set_up_summary() const override;
    QString set_up_intro(const QString& place) const override;
    SeparatorSetUp set_up(const QString& place, const SetUpProgress& progress, std::stop_token stop) const override;
    std::unique_ptr<SeparatorReading> reading(const QString& model, const SeparationOptions& options) const override;
    LineAbout line_about(const QString& line) const override;
};

}  // namespace stemdesk
