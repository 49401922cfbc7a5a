/*
 * A horizontal slider whose positions stand for levels in dB. fader_db() and fader_position()
 * convert both ways over the SCALE table, and each value change is sent on as db_changed(), except
 * those made through show_db(). Dragging the handle is handled here instead of in QSlider,
 * relative to an anchor of mouse x and value that moves along with the handle.
 */
#include "ui/mixer/fader_slider.h"

#include <QMouseEvent>
#include <QStyle>
#include <QStyleOptionSlider>

#include <array>
#include <cmath>
#include <utility>

#include "mixer/mix_rules.h"

namespace stemdesk {

namespace {

// The scale: positions (of POSITIONS) and their levels, straight in dB
// between them. Below the first: silence.
constexpr std::array<std::pair<int, double>, 7> SCALE{{
    {20, -60.0}, {150, -40.0}, {250, -30.0}, {350, -20.0}, {500, -10.0}, {750, 0.0}, {1000, 6.0}}};
// Shift held: the handle moves this part of the mouse's way.
constexpr double FINE = 0.1;

}  // namespace

FaderSlider::FaderSlider(QWidget* parent) : QSlider(Qt::Horizontal, parent)
{
    setRange(0, POSITIONS);
    setSingleStep(10);
    setPageStep(50);
    // Comes after setRange(), which would otherwise limit the value to the default range, and
    // before the connection, so the starting level sends no db_changed().
    setValue(fader_position(0.0));
    connect(this, &QSlider::valueChanged, this, [this](int value) { Q_EMIT db_changed(fader_db(value)); });
}

double FaderSlider::fader_db(int position)
{
    if (position < SCALE.front().first)
        return -INFINITY;
    for (std::size_t i = 1; i < SCALE.size(); ++i) {
        const auto [p0, db0] = SCALE[i - 1];
        const auto [p1, db1] = SCALE[i];
        // Position 300 lies between 250 (-30 dB) and 350 (-20 dB): -30 + 10 * 50 / 100 = -25 dB.
        if (position <= p1)
            return db0 + (db1 - db0) * (position - p0) / (p1 - p0);
    }
    return SCALE.back().second;
}

int FaderSlider::fader_position(double db)
{
    // Written as a negation so that NaN also ends at 0, as silence does.
    if (!(db > LEVEL_MIN_DB))
        return 0;
    for (std::size_t i = 1; i < SCALE.size(); ++i) {
        const auto [p0, db0] = SCALE[i - 1];
        const auto [p1, db1] = SCALE[i];
        // The inverse of fader_db(), rounded to a whole position: 3 dB gives 750 + 250 * 3 / 6 =
        // 875. Levels above the table end at POSITIONS.
        if (db <= db1)
            return static_cast<int>(std::lround(p0 + (p1 - p0) * (db - db0) / (db1 - db0)));
    }
    return POSITIONS;
}

void FaderSlider::show_db(double db)
{
    // Keeps valueChanged, and so db_changed(), from firing: a level that is only shown is not
    // reported as a change.
    const QSignalBlocker block(this);
    setValue(fader_position(db));
}

bool FaderSlider::on_handle(const QPoint& at) const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    return style()->hitTestComplexControl(QStyle::CC_Slider, &option, at, this) == QStyle::SC_SliderHandle;
}

double FaderSlider::positions_per_pixel() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle = style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The handle can travel the groove's width less its own. At least 1 avoids a division by zero
    // in a very narrow slider.
    const int travel = std::max(1, groove.width() - handle.width());
    return static_cast<double>(maximum() - minimum()) / travel;
}

void FaderSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && on_handle(event->position().toPoint())) {
        // The handle follows the mouse from where it was, not to where the
        // mouse is: a press never jumps it.
        dragging_ = true;
        drag_from_x_ = event->position().x();
        drag_from_value_ = value();
        setSliderDown(true);
        event->accept();
        return;
    }
    QSlider::mousePressEvent(event);
}

void FaderSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (!dragging_) {
        QSlider::mouseMoveEvent(event);
        return;
    }
    // Each move starts from here again, so that pressing or letting go of
    // Shift mid-drag changes the pace from then on, without a jump.
    const double dx = event->position().x() - drag_from_x_;
    const double pace = event->modifiers().testFlag(Qt::ShiftModifier) ? FINE : 1.0;
    const double moved = dx * positions_per_pixel() * pace;
    const int target = std::clamp(static_cast<int>(std::lround(drag_from_value_ + moved)), minimum(), maximum());
    if (target != value()) {
        // The anchor advances by just the pixels that the whole positions used up, so the rounding
        // remainder stays in the next dx. At 2 positions per pixel with Shift, 6 pixels make 1.2
        // positions: the value moves by 1, the anchor by 5 pixels, and 1 pixel carries over.
        drag_from_x_ += (target - drag_from_value_) / (positions_per_pixel() * pace);
        drag_from_value_ = target;
        setValue(target);
    }
    event->accept();
}

void FaderSlider::mouseReleaseEvent(QMouseEvent* event)
{
    // Ends only a drag begun on the handle; other releases belong to QSlider.
    if (dragging_ && event->button() == Qt::LeftButton) {
        dragging_ = false;
        setSliderDown(false);
        event->accept();
        return;
    }
    QSlider::mouseReleaseEvent(event);
}

void FaderSlider::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        // Back to 0 dB, with db_changed() sent if the value differs.
        setValue(fader_position(0.0));
        event->accept();
        return;
    }
    QSlider::mouseDoubleClickEvent(event);
}

}  // namespace stemdesk
