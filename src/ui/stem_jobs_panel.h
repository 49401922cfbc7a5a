#pragma once

// The work on the current song's stems: the model and the output subfolder
// of the next separation (the session's, shown and edited here), "Extract
// Stems", "Open Stems Folder" (the session's stems folder in the file
// manager), "Fix Kick Ducking" and the bar the song's jobs report on.

#include <QString>
#include <QStringList>
#include <QWidget>

class QComboBox;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace stemdesk {

class Prompter;
class SongJobs;
class StemSession;

// The models offered in the model box, in this order.
extern const QStringList DEMUCS_MODELS;

class StemJobsPanel : public QWidget {
    Q_OBJECT
public:
    StemJobsPanel(StemSession& session, SongJobs& jobs, Prompter& prompter, QWidget* parent = nullptr);

    // What the buttons do.
    void start_separate();
    void start_ducking_fix();
    void open_stems_folder();
    void cancel();

private:
    void update_controls();
    void on_stems_progress(int percent, const QString& text);

    StemSession& session_;
    SongJobs& jobs_;
    Prompter& prompter_;

    QComboBox* model_cb_ = nullptr;
    QLineEdit* output_subfolder_edit_ = nullptr;
    QPushButton* sep_btn_ = nullptr;
    QPushButton* fix_ducking_btn_ = nullptr;
    QProgressBar* sep_prog_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QPushButton* open_stems_folder_btn_ = nullptr;
};

}  // namespace stemdesk
