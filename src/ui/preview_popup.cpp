#include "ui/preview_popup.h"

#include <QAudioOutput>
#include <QHBoxLayout>
#include <QLabel>
#include <QMediaPlayer>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <climits>

#include "core/helpers.h"
#include "ui/playback.h"
#include "ui/draggable_stem_list_widget.h"

namespace stemdesk {

namespace {

int ms_to_slider(qint64 ms)
{
    return static_cast<int>(std::clamp<qint64>(ms, 0, INT_MAX));
}

}  // namespace

PreviewPopup::PreviewPopup(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Preview Player"));
    setMinimumWidth(600);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    setSizeGripEnabled(true);
    setModal(false);

    player_ = new QMediaPlayer(this);
    audio_ = new QAudioOutput(this);
    player_->setAudioOutput(audio_);

    auto* layout = new QVBoxLayout(this);
    ui_.file_list = new DraggableStemListWidget(this);
    ui_.file_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(ui_.file_list);

    auto* buttons = new QHBoxLayout;
    ui_.play_btn = new QPushButton(QStringLiteral("Play"));
    ui_.play_btn->setMinimumWidth(110);
    ui_.stop_btn = new QPushButton(QStringLiteral("Stop"));
    ui_.stop_btn->setMinimumWidth(110);
    buttons->addWidget(ui_.play_btn);
    buttons->addWidget(ui_.stop_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* position = new QHBoxLayout;
    position->addWidget(new QLabel(QStringLiteral("Position")));
    ui_.time_slider = new QSlider(Qt::Horizontal);
    ui_.time_slider->setRange(0, 0);
    ui_.time_slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    position->addWidget(ui_.time_slider, 1);
    ui_.time_lbl = new QLabel(QStringLiteral("0:00 / 0:00"));
    position->addWidget(ui_.time_lbl);
    layout->addLayout(position);

    connect(ui_.play_btn, &QPushButton::clicked, this, &PreviewPopup::play_selected);
    connect(ui_.stop_btn, &QPushButton::clicked, player_, &QMediaPlayer::stop);
    connect(ui_.time_slider, &QSlider::sliderReleased, this, &PreviewPopup::on_slider_released);
    connect(ui_.time_slider, &QSlider::sliderMoved, this, &PreviewPopup::on_slider_moved);
    connect(player_, &QMediaPlayer::durationChanged, this, &PreviewPopup::on_duration);
    connect(player_, &QMediaPlayer::positionChanged, this, &PreviewPopup::on_position);
}

void PreviewPopup::load_items(const QStringList& paths)
{
    ui_.file_list->clear();
    for (const QString& path : paths) {
        if (names_existing_file(path))
            ui_.file_list->addItem(path);
    }
}

void PreviewPopup::set_current_row(int row)
{
    ui_.file_list->setCurrentRow(row);
}

void PreviewPopup::play_selected()
{
    const QListWidgetItem* item = ui_.file_list->currentItem();
    if (!item)
        return;
    const QString path = item->text();
    if (!names_existing_file(path))
        return;
    set_local_source(player_, path);
    play_if_audible(player_);
}

void PreviewPopup::on_duration(qint64 duration_ms)
{
    ui_.time_slider->setRange(0, ms_to_slider(duration_ms));
}

void PreviewPopup::show_time(qint64 position_ms)
{
    const qint64 duration = std::max<qint64>(player_->duration(), 1);
    ui_.time_lbl->setText(fmt_hms_from_seconds(static_cast<double>(position_ms / 1000)) + QStringLiteral(" / ") +
                      fmt_hms_from_seconds(static_cast<double>(duration / 1000)));
}

void PreviewPopup::on_position(qint64 position_ms)
{
    if (!ui_.time_slider->isSliderDown())
        ui_.time_slider->setValue(ms_to_slider(position_ms));
    show_time(position_ms);
}

void PreviewPopup::on_slider_moved(int value_ms)
{
    show_time(value_ms);
}

void PreviewPopup::on_slider_released()
{
    player_->setPosition(ui_.time_slider->value());
}

}  // namespace stemdesk
