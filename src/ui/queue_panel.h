#pragma once

// "Queue": many songs separated one after another beside the current song
// (files and folders dropped on the window or chosen, links pasted one a
// line), each row with its state; a song can be cancelled, taken off,
// moved by drag or retried, and a finished one opened as the current song.
// The queue itself (jobs/song_queue) is the window's; this panel shows it
// and changes it through its operations.

#include <QList>
#include <QStringList>
#include <QWidget>

#include <optional>

class QCheckBox;
class QListWidget;
class QPushButton;

namespace stemdesk {

class Prompter;
class SongQueue;
class StemSession;
struct SeparateRequest;

class QueuePanel : public QWidget {
    Q_OBJECT
public:
    QueuePanel(SongQueue& queue, StemSession& session, Prompter& prompter, QWidget* parent = nullptr);

    // Queues files and the media files of folders, with the options chosen
    // now. Answers how many songs joined.
    qsizetype queue_paths(const QStringList& paths);
    // Queues the links of a text, one a line; other lines are named in a
    // message. Answers how many songs joined.
    qsizetype queue_text(const QString& text);
    // Queues `request`'s songs with its own options (a song separated
    // again as it was made).
    qsizetype queue_request(const SeparateRequest& request);

    // What the buttons do.
    void choose_files();
    void paste_links();
    void cancel_chosen();
    void remove_chosen();
    void retry_chosen();
    void open_chosen();

private:
    // What a song queued now gets: the current model and options, the range
    // when asked for, the repair and the drum details when asked for; none,
    // said why, when songs cannot be queued with them.
    std::optional<SeparateRequest> request_to_queue();
    // Whether songs can be queued here (not while another window runs the
    // queue; said when not).
    bool queue_here();
    void show_queue();
    void show_progress(quint64 id);
    QList<quint64> chosen_ids() const;
    void update_buttons();
    void on_rows_moved();

    SongQueue& queue_;
    StemSession& session_;
    Prompter& prompter_;
    bool showing_ = false;

    QListWidget* queue_list_ = nullptr;
    QCheckBox* range_chk_ = nullptr;
    QCheckBox* repair_chk_ = nullptr;
    QCheckBox* details_chk_ = nullptr;
    QPushButton* add_btn_ = nullptr;
    QPushButton* paste_btn_ = nullptr;
    QPushButton* cancel_btn_ = nullptr;
    QPushButton* remove_btn_ = nullptr;
    QPushButton* retry_btn_ = nullptr;
    QPushButton* open_btn_ = nullptr;
};

}  // namespace stemdesk
