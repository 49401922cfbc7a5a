#pragma once

#include <QDialog>
#include <QStringList>

class QAudioOutput;
class QEvent;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;

namespace stemdesk {

class DraggableStemListWidget;

// A separate, resizable player window with its own media player. Its list
// mirrors the window's preview list: each item shows its file's name, with
// the full path as tool tip and as user-role data (which a drag carries).
// It has no editing of its own. A click on the seek bar jumps there; Space
// on the list plays or stops the selected file.
class PreviewPopup : public QDialog {
    Q_OBJECT
public:
    explicit PreviewPopup(QWidget* parent = nullptr);

    struct Controls {
        DraggableStemListWidget* file_list = nullptr;
        QPushButton* play_btn = nullptr;
        QPushButton* stop_btn = nullptr;
        QSlider* time_slider = nullptr;  // milliseconds; a click jumps to the clicked time
        QLabel* time_lbl = nullptr;
    };
    const Controls& controls() const { return ui_; }
    QMediaPlayer* media_player() const { return player_; }

    // Replaces the list with one item per existing file.
    void load_items(const QStringList& paths);
    // Marks the item at `row`; none when the list is shorter or row is -1.
    void set_current_row(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    bool event(QEvent* event) override;

private:
    void play_selected();
    QString selected_path() const;
    void on_duration(qint64 duration_ms);
    void on_position(qint64 position_ms);
    void on_slider_released();
    void on_slider_moved(int value_ms);
    void show_time(qint64 position_ms);
    void fit_time_label();
    void keep_room_for_layout();

    QMediaPlayer* player_ = nullptr;
    QAudioOutput* audio_ = nullptr;
    Controls ui_;
};

}  // namespace stemdesk
