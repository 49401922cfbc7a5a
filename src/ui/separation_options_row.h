#pragma once

// The separation's options under the model, as Demucs users set them:
// "Stems" (all, or one and the rest of the song), "Format" (with the MP3
// bitrate), "Device" and "Quality" (shifts, overlap, segment, jobs). A view
// of the session's SeparationOptions: each control shows them and writes
// every change back through the session, so that the window's settings,
// the jobs and this row always agree.

#include <QWidget>

class QComboBox;
class QDoubleSpinBox;
class QSpinBox;

namespace stemdesk {

class StemSession;

class SeparationOptionsRow : public QWidget {
    Q_OBJECT
public:
    explicit SeparationOptionsRow(StemSession& session, QWidget* parent = nullptr);

private:
    // The session's options on the controls.
    void show_options();
    // The controls' values into the session.
    void store_options();

    StemSession& session_;
    QComboBox* stems_cb_ = nullptr;
    QComboBox* format_cb_ = nullptr;
    QComboBox* mp3_bitrate_cb_ = nullptr;
    QComboBox* device_cb_ = nullptr;
    QSpinBox* shifts_spin_ = nullptr;
    QDoubleSpinBox* overlap_spin_ = nullptr;
    QSpinBox* segment_spin_ = nullptr;
    QSpinBox* jobs_spin_ = nullptr;
    // Set while show_options() puts values on the controls.
    bool showing_ = false;
};

}  // namespace stemdesk
