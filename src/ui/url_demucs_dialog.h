#pragma once

// The one window of stemdesk: the shell around three panels. It owns the
// session (the song's state), the song's jobs and the prompts seam, builds
// the panels with them and shows the jobs' messages and the last thing
// that happened; it keeps the title row with the themes, places
// itself on its screen, routes files dropped on it to the source panel and,
// inside a host, offers the control that hands the chosen stem over. The
// panels scroll up and down between the title row and the status line, so
// that every control can be reached on a laptop's screen; the window may
// keep its settings between runs (see window_settings.h).
//
// Window's thread only.

#include <QDialog>
#include <QString>

#include <memory>

class QScrollArea;
class QSettings;

#include "ui/prompts.h"

class QComboBox;
class QLabel;
class QPushButton;

namespace stemdesk {

class PreviewPanel;
class SongJobs;
class SongsPanel;
class SourcePanel;
class StemJobsPanel;
class StemSession;

class URLDemucsDialog : public QDialog {
    Q_OBJECT
public:
    explicit URLDemucsDialog(QWidget* parent = nullptr, const QString& default_model = QStringLiteral("htdemucs"));
    // Ends every job still running (their child processes too) and waits
    // for their threads before anything else goes.
    ~URLDemucsDialog() override;

    // Escape, and the host's Cancel: while a job runs, asks first whether
    // to stop it; "Keep Working" keeps the window open.
    void reject() override;

    // The stem a host is handed: the current preview item's file, else the
    // first existing stem of vocals, drums, bass, melody; empty when none.
    QString get_selected_stem_path() const;

    Prompts& prompts() const { return prompter_.prompts(); }
    void set_prompts(std::unique_ptr<Prompts> prompts) { prompter_.set_prompts(std::move(prompts)); }
    Prompter& prompter() { return prompter_; }
    const Prompter& prompter() const { return prompter_; }

    // From now on the window keeps its settings in `settings`: they are
    // restored now, and saved whenever the window is hidden and when it
    // goes. Without a call it remembers nothing.
    void keep_settings_in(std::unique_ptr<QSettings> settings);
    void save_settings() const;

    StemSession& session() const { return *session_; }
    SongJobs& jobs() const { return *jobs_; }
    SourcePanel& source_panel() const { return *source_; }
    PreviewPanel& preview_panel() const { return *preview_; }
    SongsPanel& songs_panel() const { return *songs_; }
    // The theme chosen in the title row.
    QString theme() const;
    void set_theme(const QString& name);

    // Files dragged onto the window go to the source panel.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void apply_theme(const QString& name);
    // The available area of the parent's screen, else of the primary one.
    QRect screen_area() const;
    void center_on_screen();
    // Makes the first size fit the screen.
    void fit_to_screen();
    void update_host_accept();
    // While a job runs: whether the user wants it stopped and the window
    // closed (it is then stopped).
    bool may_close();

    // The panels refer to these; the destructor deletes the panels first.
    Prompter prompter_;
    StemSession* session_ = nullptr;
    SongJobs* jobs_ = nullptr;
    SourcePanel* source_ = nullptr;
    StemJobsPanel* stem_jobs_ = nullptr;
    PreviewPanel* preview_ = nullptr;
    SongsPanel* songs_ = nullptr;
    QComboBox* theme_cb_ = nullptr;
    QLabel* info_lbl_ = nullptr;
    QPushButton* host_accept_btn_ = nullptr;
    QScrollArea* scroll_ = nullptr;
    std::unique_ptr<QSettings> settings_;
    // The next show keeps the position the settings gave.
    bool keep_restored_position_ = false;
};

}  // namespace stemdesk
