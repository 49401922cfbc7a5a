#pragma once

#include <QDialog>
#include <QStringList>

class QAudioOutput;
class QLabel;
class QMediaPlayer;
class QPushButton;
class QSlider;

namespace stemdesk {

class DraggableStemListWidget;

// A separate, resizable player window with its own media player. Its list
// mirrors the dialog's preview list by full paths; it has no editing of its own.
class PreviewPopup : public QDialog {
    Q_OBJECT
public:
    explicit PreviewPopup(QWidget* parent = nullptr);

    // Replaces the list with one item per existing file, its text the path.
    void load_items(const QStringList& paths);

    void _play_sel();
    void _on_duration(qint64 duration_ms);
    void _on_position(qint64 position_ms);
    void _on_slider_released();
    void _on_slider_moved(int value_ms);

    QMediaPlayer* _player = nullptr;
    QAudioOutput* _audio = nullptr;
    DraggableStemListWidget* listw = nullptr;
    QPushButton* play_btn = nullptr;
    QPushButton* stop_btn = nullptr;
    QSlider* time_slider = nullptr;  // milliseconds
    QLabel* time_lbl = nullptr;

private:
    void _show_time(qint64 position_ms);
};

}  // namespace stemdesk
