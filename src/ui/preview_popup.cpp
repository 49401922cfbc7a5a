/*
 * Builds a non-modal player window: a file list, Play and Stop buttons, and a seek bar with a time
 * label, around a media player of its own. Playing runs from the list's current item through
 * selected_path() to the player; the player's duration and position signals then come back and set
 * the slider's range, its handle and the label. While the handle is held, position reports leave
 * it alone, and the seek happens when it is released. The minimum size is kept by hand from
 * event(), because the label's width changes with the file's length and the theme.
 */
#include "ui/preview_popup.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QMediaPlayer>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/file_names.h"
#include "core/time_text.h"
#include "ui/playback.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/widget_helpers.h"

namespace stemdesk {

namespace {

int ms_to_slider(qint64 ms)
{
    return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX));
}

// A seek bar on which a click anywhere jumps there: the handle comes under
// the mouse at once and is held as if grabbed, so that releasing it seeks
// (a plain QSlider would only step a page towards the click).
class SeekSlider final : public QSlider {
public:
    explicit SeekSlider(QWidget* parent = nullptr) : QSlider(Qt::Horizontal, parent) {}

protected:
    void mousePressEvent(QMouseEvent* event) override
    {
        // The range is 0..0 until a duration is known; then there is nowhere to jump and the base
        // class gets the press as it is.
        if (event->button() == Qt::LeftButton && maximum() > minimum()) {
            QStyleOptionSlider opt;
            initStyleOption(&opt);
            const QRect handle = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderHandle, this);
            const QPoint pos = event->position().toPoint();
            // A press on the handle itself is left alone, so that grabbing it off centre does not
            // shift the time.
            if (!handle.contains(pos)) {
                const QRect groove = style()->subControlRect(QStyle::CC_Slider, &opt, QStyle::SC_SliderGroove, this);
                const int span = groove.width() - handle.width();
                // Half the handle's width is taken off to centre the handle under the mouse. With
                // a groove 210 wide at x 0 and a handle 10 wide, a click at 105 gives x = 100 of
                // span 200: the middle of the range. Positions beyond either end give the minimum
                // or maximum.
                const int x = pos.x() - groove.x() - handle.width() / 2;
                setValue(QStyle::sliderValueFromPosition(minimum(), maximum(), x, std::max(span, 1), opt.upsideDown));
            }
        }
        // Must come after setValue(): the base class then finds the press on the moved handle,
        // starts a drag and so emits sliderPressed now and sliderReleased later.
        QSlider::mousePressEvent(event);
    }
};

// "1:02:07 / 1:15:00".
QString time_text(qint64 position_ms, qint64 duration_ms)
{
    // Whole-number division drops the milliseconds before formatting: 65999 ms counts as 65 s.
    return fmt_hms_from_seconds(static_cast<double>(position_ms / 1000)) + QStringLiteral(" / ") +
           fmt_hms_from_seconds(static_cast<double>(std::max<qint64>(duration_ms, 1) / 1000));
}

}  // namespace

namespace {

constexpr int MIN_WIDTH = 600;

}  // namespace

PreviewPopup::PreviewPopup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Preview Player"));
    setMinimumWidth(MIN_WIDTH);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizeGripEnabled(true);
    setModal(false);

    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);

    auto* layout = new QVBoxLayout(this);
    ui_.file_list = new DraggableStemListWidget(this);
    ui_.file_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    ui_.file_list->setToolTip(
        QStringLiteral("The main window's list: Space plays or stops the selected file; drag files into your DAW"));
    // The filter sees the list's key presses before the list does; eventFilter() takes Space from
    // them.
    ui_.file_list->installEventFilter(this);
    layout->addWidget(ui_.file_list);

    auto* buttons = new QHBoxLayout;
    ui_.play_btn = make_button(QStringLiteral("Play"), 110, true, QStringLiteral("Play the selected file"));
    ui_.stop_btn = make_button(QStringLiteral("Stop"), 110, true, QStringLiteral("Stop playing"));
    buttons->addWidget(ui_.play_btn);
    buttons->addWidget(ui_.stop_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* position = new QHBoxLayout;
    position->addWidget(new QLabel(QStringLiteral("Position")));
    ui_.time_slider = new SeekSlider;
    // Empty until on_duration() sets the real length, which also keeps SeekSlider from jumping.
    ui_.time_slider->setRange(0, 0);
    ui_.time_slider->setToolTip(QStringLiteral("Click or drag to move through the file"));
    ui_.time_slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    position->addWidget(ui_.time_slider, 1);
    ui_.time_lbl = new QLabel(QStringLiteral("0:00 / 0:00"));
    ui_.time_lbl->setToolTip(QStringLiteral("Position / length of the file"));
    // Never squeezed: the slider gives way instead.
    ui_.time_lbl->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    position->addWidget(ui_.time_lbl);
    layout->addLayout(position);

    connect(ui_.play_btn, &QPushButton::clicked, this, &PreviewPopup::play_selected);
    connect(ui_.stop_btn, &QPushButton::clicked, player_, &QMediaPlayer::stop);
    connect(ui_.time_slider, &QSlider::sliderReleased, this, &PreviewPopup::on_slider_released);
    connect(ui_.time_slider, &QSlider::sliderMoved, this, &PreviewPopup::on_slider_moved);
    // Grabbed, or jumped to by a click: the label shows the handle's time.
    connect(ui_.time_slider, &QSlider::sliderPressed, this, [this] { show_time(ui_.time_slider->value()); });
    connect(player_, &QMediaPlayer::durationChanged, this, &PreviewPopup::on_duration);
    connect(player_, &QMediaPlayer::positionChanged, this, &PreviewPopup::on_position);
}

// A minimum width set by hand keeps the layout from setting the window's
// minimum size; without this the theme's larger font and padding pushed
// the time label and the bottom margin out of the window.
void PreviewPopup::fit_time_label()
{
    // Wide enough for every time up to the length, in the label's font as
    // the theme has made it (its own size hint can lag behind a style
    // sheet's font), so that the label neither clips nor makes the slider
    // jump while it plays.
    const qint64 duration = std::max<qint64>(player_->duration(), 0);
    const QString widest = time_text(duration, duration);
    ui_.time_lbl->setMinimumWidth(ui_.time_lbl->fontMetrics().horizontalAdvance(widest) + 6);
}

// Raises the window's minimum to what the layout needs, with MIN_WIDTH as the floor: a needed
// width of 480 gives 600, one of 640 gives 640. A window that is smaller grows to it; a larger one
// keeps its size.
void PreviewPopup::keep_room_for_layout()
{
    const QSize needed = layout()->totalMinimumSize();
    const QSize minimum(std::max(MIN_WIDTH, needed.width()), needed.height());
    if (minimumSize() != minimum)
        setMinimumSize(minimum);
    if (width() < minimum.width() || height() < minimum.height())
        resize(size().expandedTo(minimum));
}

// The base class handles the event first, so the measuring below sees its effects. On Show both
// steps run, the label before the window, because the label's minimum width is part of what the
// layout needs.
bool PreviewPopup::event(QEvent* event)
{
    const bool handled = QDialog::event(event);
    if (event->type() == QEvent::Show || event->type() == QEvent::StyleChange)
        fit_time_label();
    // A new minimum width on the label makes Qt post a LayoutRequest, so a longer file loaded
    // later also reaches this step.
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show)
        keep_room_for_layout();
    return handled;
}

// Missing files are skipped, so rows can differ from positions in `paths`: of a, a missing file
// and b, b lands on row 1. Clearing also drops the current item, so a row has to be set again
// afterwards. The player is not touched and goes on with its source.
void PreviewPopup::load_items(const QStringList& paths)
{
    ui_.file_list->clear();
    for (const QString& path : paths) {
        if (!names_existing_file(path))
            continue;
        auto* item = new QListWidgetItem(QFileInfo(path).fileName());
        item->setData(Qt::UserRole, path);
        item->setToolTip(QDir::toNativeSeparators(path));
        ui_.file_list->addItem(item);
    }
}

void PreviewPopup::set_current_row(int row)
{
    ui_.file_list->setCurrentRow(row);
}

// The file is looked up again on each call, as it may have gone since the list was filled; the
// result is then empty, as it is without a current item.
QString PreviewPopup::selected_path() const
{
    const QListWidgetItem* item = ui_.file_list->currentItem();
    if (!item)
        return QString();
    const QString path = item->data(Qt::UserRole).toString();
    return names_existing_file(path) ? path : QString();
}

void PreviewPopup::play_selected()
{
    const QString path = selected_path();
    if (path.isEmpty())
        return;
    set_local_source(player_, path);
    play_if_audible(player_);
}

bool PreviewPopup::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == ui_.file_list && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Space && key->modifiers() == Qt::NoModifier) {
            // Space stops only the selected file. While another one plays, the sources differ and
            // play_selected() switches to the selection.
            const bool playing_it = player_->playbackState() == QMediaPlayer::PlayingState
                                    && player_->source() == QUrl::fromLocalFile(selected_path());
            if (playing_it)
                player_->stop();
            else
                play_selected();
            // Reported as handled, so that the list does not act on Space as well.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}

void PreviewPopup::on_duration(qint64 duration_ms)
{
    ui_.time_slider->setRange(0, ms_to_slider(duration_ms));
    fit_time_label();
}

void PreviewPopup::show_time(qint64 position_ms)
{
    ui_.time_lbl->setText(time_text(position_ms, player_->duration()));
}

void PreviewPopup::on_position(qint64 position_ms)
{
    // Without this check the reports of a playing file would pull the handle out of the user's
    // hand. Setting the value of a slider that is not held emits no sliderMoved, so nothing loops
    // back.
    if (!ui_.time_slider->isSliderDown())
        ui_.time_slider->setValue(ms_to_slider(position_ms));
    show_time(position_ms);
}

// Dragging changes only the label; the player goes on until the handle is let go.
void PreviewPopup::on_slider_moved(int value_ms)
{
    show_time(value_ms);
}

void PreviewPopup::on_slider_released()
{
    player_->setPosition(ui_.time_slider->value());
}

}  // namespace stemdesk
