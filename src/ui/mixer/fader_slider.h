#pragma once

// A row's level fader. Its travel follows a console fader's scale rather
// than a straight line in dB: fine near 0 dB (a quarter of the travel for
// the 10 dB below it), coarse towards silence. Dragging the handle with
// Shift held moves it a tenth as far; a double-click sets 0 dB.
//
// The fader's positions run from 0 to POSITIONS; fader_db() and
// fader_position() turn them into dB and back.

#include <QSlider>

namespace stemdesk {

class FaderSlider : public QSlider {
    Q_OBJECT
public:
    static constexpr int POSITIONS = 1000;

    explicit FaderSlider(QWidget* parent = nullptr);

    // The level at a position: −∞ at the bottom, +6 dB at the top.
    static double fader_db(int position);
    // The position nearest a level (the bottom for −∞ and below −60 dB).
    static int fader_position(double db);

    // Moves the handle to `db` without emitting valueChanged().
    void show_db(double db);

Q_SIGNALS:
    // The user moved the fader (drag, click, wheel, keys, double-click).
    void db_changed(double db);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    bool on_handle(const QPoint& at) const;
    // Positions per pixel of the groove.
    double positions_per_pixel() const;

    bool dragging_ = false;
    double drag_from_x_ = 0.0;
    int drag_from_value_ = 0;
};

}  // namespace stemdesk
