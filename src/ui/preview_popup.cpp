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
#include "session/stem_rules.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/url_demucs_dialog.h"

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

    _player = new QMediaPlayer(this);
    _audio = new QAudioOutput(this);
    _player->setAudioOutput(_audio);

    auto* layout = new QVBoxLayout(this);
    listw = new DraggableStemListWidget(this);
    listw->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    layout->addWidget(listw);

    auto* buttons = new QHBoxLayout;
    play_btn = new QPushButton(QStringLiteral("Play"));
    play_btn->setMinimumWidth(110);
    stop_btn = new QPushButton(QStringLiteral("Stop"));
    stop_btn->setMinimumWidth(110);
    buttons->addWidget(play_btn);
    buttons->addWidget(stop_btn);
    buttons->addStretch();
    layout->addLayout(buttons);

    auto* position = new QHBoxLayout;
    position->addWidget(new QLabel(QStringLiteral("Position")));
    time_slider = new QSlider(Qt::Horizontal);
    time_slider->setRange(0, 0);
    time_slider->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    position->addWidget(time_slider, 1);
    time_lbl = new QLabel(QStringLiteral("0:00 / 0:00"));
    position->addWidget(time_lbl);
    layout->addLayout(position);

    connect(play_btn, &QPushButton::clicked, this, &PreviewPopup::_play_sel);
    connect(stop_btn, &QPushButton::clicked, _player, &QMediaPlayer::stop);
    connect(time_slider, &QSlider::sliderReleased, this, &PreviewPopup::_on_slider_released);
    connect(time_slider, &QSlider::sliderMoved, this, &PreviewPopup::_on_slider_moved);
    connect(_player, &QMediaPlayer::durationChanged, this, &PreviewPopup::_on_duration);
    connect(_player, &QMediaPlayer::positionChanged, this, &PreviewPopup::_on_position);
}

void PreviewPopup::load_items(const QStringList& paths)
{
    listw->clear();
    for (const QString& path : paths) {
        if (names_existing_file(path))
            listw->addItem(path);
    }
}

void PreviewPopup::_play_sel()
{
    const QListWidgetItem* item = listw->currentItem();
    if (!item)
        return;
    const QString path = item->text();
    if (!names_existing_file(path))
        return;
    set_local_source(_player, path);
    play_if_audible(_player);
}

void PreviewPopup::_on_duration(qint64 duration_ms)
{
    time_slider->setRange(0, ms_to_slider(duration_ms));
}

void PreviewPopup::_show_time(qint64 position_ms)
{
    const qint64 duration = std::max<qint64>(_player->duration(), 1);
    time_lbl->setText(_fmt_hms_from_seconds(static_cast<double>(position_ms / 1000)) + QStringLiteral(" / ") +
                      _fmt_hms_from_seconds(static_cast<double>(duration / 1000)));
}

void PreviewPopup::_on_position(qint64 position_ms)
{
    if (!time_slider->isSliderDown())
        time_slider->setValue(ms_to_slider(position_ms));
    _show_time(position_ms);
}

void PreviewPopup::_on_slider_moved(int value_ms)
{
    _show_time(value_ms);
}

void PreviewPopup::_on_slider_released()
{
    _player->setPosition(time_slider->value());
}

void URLDemucsDialog::_open_preview_popup()
{
    if (!_preview_popup)
        _preview_popup = new PreviewPopup(this);
    _preview_popup->load_items(_preview_item_paths());
    _preview_popup->show();
    _preview_popup->raise();
    _preview_popup->activateWindow();
}

}  // namespace stemdesk
