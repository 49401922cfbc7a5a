#pragma once

// The work on the current song's stems: the model (Demucs's own, one of a
// models folder, or one typed, "hf://namespace/name" too) and the output
// subfolder of the next separation (the session's, shown and edited here),
// "Extract Stems", "Set Up Demucs…" while there is no separator, "Open
// Stems Folder" (the session's stems folder in the file manager), "Fix Kick
// Ducking" and the bar the song's jobs report on.

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace stemdesk {

class Prompter;
class SongJobs;
class StemSession;

class StemJobsPanel : public QWidget {
    Q_OBJECT
public:
    StemJobsPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent = nullptr);

    // What the buttons do.
    void start_separate();
    void start_ducking_fix();
    void open_stems_folder();
    void cancel();
    void set_up_demucs();
    // "Models Folder…": a folder of one's own models, or (from the clear
    // button) Demucs's own again.
    void choose_models_folder();
    void use_demucs_models();

private:
    void update_controls();
    void on_stems_progress(int percent, const QString& text);
    // The models the box offers (Demucs's, or the models folder's), each
    // with what it is, and the line under the box on the current one.
    void show_models();
    void show_model_info();
    void offer_set_up();

    StemSession& session_;
    SongJobs& jobs_;
    Prompter& prompter_;

    QComboBox* model_cb_ = nullptr;
    QPushButton* models_folder_btn_ = nullptr;
    QPushButton* demucs_models_btn_ = nullptr;
    QLabel* model_info_lbl_ = nullptr;
    QPushButton* setup_btn_ = nullptr;
    QLineEdit* output_subfolder_edit_ = nullptr;
    QPushButton* sep_btn_ = nullptr;
    QPushButton* fix_ducking_btn_ = nullptr;
    QProgressBar* sep_prog_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QPushButton* open_stems_folder_btn_ = nullptr;
    // The models folder the model box lists the models of.
    QString shown_models_dir_;
};

}  // namespace stemdesk
