#include "ui/mixer/mixer_window.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QThreadPool>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <exception>

#include "core/time_text.h"
#include "mixer/mix_engine.h"
#include "audio/mix_format.h"
#include "mixer/mix_render.h"
#include "audio/waveform_overview.h"
#include "ui/mixer/mixer_audio_output.h"
#include "ui/mixer/waveform_view.h"

namespace stemdesk {

namespace {

// How often the playhead and the time move while playing.
constexpr int TICK_MS = 40;
// Playback that has pulled to the end stops once the sink has played out
// what it holds (its buffer is shorter than this).
constexpr int END_GRACE_MS = 250;

// "1:05.3": minutes, seconds and tenths, for loop ends.
QString time_with_tenths(double seconds)
{
    const auto tenths = static_cast<qint64>(std::floor(std::max(seconds, 0.0) * 10.0));
    return QStringLiteral("%1:%2.%3")
        .arg(tenths / 600)
        .arg((tenths / 10) % 60, 2, 10, QLatin1Char('0'))
        .arg(tenths % 10);
}

QString db_text(double db)
{
    if (!(db > LEVEL_MIN_DB))
        return QStringLiteral("−∞ dB");
    return QStringLiteral("%1%2 dB").arg(db > 0.05 ? QStringLiteral("+") : QString()).arg(db, 0, 'f', 1);
}

// Switched-on row buttons in colours of their own, whatever the theme: a
// muted or soloed row must be plain to see across the window.
const QString TOGGLE_SHEET = QStringLiteral(
    "QPushButton#mute_btn:checked { background-color: #c0392b; color: #ffffff; border-color: #e74c3c; }"
    "QPushButton#solo_btn:checked { background-color: #d4ac0d; color: #1f2023; border-color: #f4d03f; }"
    "QPushButton#ab_btn:checked { background-color: #2e86c1; color: #ffffff; border-color: #5dade2; }");

QPushButton* toggle_button(const QString& name, const QString& text, const QString& tip, QWidget* parent)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(name);
    b->setCheckable(true);
    b->setToolTip(tip);
    b->setFixedWidth(34);
    return b;
}

}  // namespace

double MixerWindow::fader_db(int value)
{
    return value <= FADER_MIN ? -INFINITY : value / 10.0;
}

MixerWindow::MixerWindow(const QList<MixerTrack>& tracks, QWidget* parent)
    : QDialog(parent),
      engine_(std::make_unique<MixEngine>(tracks)),
      prompts_(std::make_unique<QtPrompts>()),
      export_cancel_(std::make_shared<std::atomic<bool>>(false))
{
    setWindowTitle(QStringLiteral("Mixer"));
    setModal(false);
    setSizeGripEnabled(true);
    setMinimumSize(560, 260);
    setStyleSheet(TOGGLE_SHEET);

    output_ = new MixerAudioOutput(*engine_, this);
    overviews_ = new OverviewLoader(this);
    export_pool_ = new QThreadPool(this);
    export_pool_->setMaxThreadCount(1);
    tick_timer_ = new QTimer(this);
    tick_timer_->setInterval(TICK_MS);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(build_transport());

    auto* rows_widget = new QWidget;
    auto* grid = new QGridLayout(rows_widget);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(4);
    grid->setColumnStretch(1, 1);
    overview_a_.resize(static_cast<std::size_t>(tracks.size()));
    overview_b_.resize(static_cast<std::size_t>(tracks.size()));
    for (int i = 0; i < static_cast<int>(tracks.size()); ++i)
        build_row(i, grid);
    grid->setRowStretch(static_cast<int>(tracks.size()), 1);
    if (tracks.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("No stems to mix yet: separate a song or load a folder of stems."));
        none->setAlignment(Qt::AlignCenter);
        grid->addWidget(none, 0, 0, 1, 7);
    }
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidget(rows_widget);
    layout->addWidget(scroll, 1);

    status_lbl_ = new QLabel;
    status_lbl_->setWordWrap(true);
    status_lbl_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(status_lbl_);
    set_status(open_problems_);

    connect(overviews_, &OverviewLoader::ready, this, &MixerWindow::on_overview_ready);
    connect(overviews_, &OverviewLoader::failed, this, &MixerWindow::on_overview_failed);
    connect(tick_timer_, &QTimer::timeout, this, &MixerWindow::tick);
    connect(output_, &MixerAudioOutput::playing_changed, this, [this](bool playing) {
        play_btn_->setText(playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
        play_btn_->setToolTip(playing ? QStringLiteral("Pause the mix; Play goes on from here")
                                      : QStringLiteral("Play all stems together from the playhead"));
        if (playing)
            tick_timer_->start();
        else
            tick_timer_->stop();
    });
    connect(output_, &MixerAudioOutput::failed, this, &MixerWindow::set_status);

    for (int i = 0; i < static_cast<int>(tracks.size()); ++i) {
        overviews_->load(2 * i, tracks[i].original_path);
        if (tracks[i].has_repaired())
            overviews_->load(2 * i + 1, tracks[i].repaired_path);
    }
    show_position(0);
    show_loop();

    // Tall enough for every row where the screen allows; else the rows scroll.
    const int rows_height = rows_widget->sizeHint().height() + 2 * scroll->frameWidth();
    resize(980, std::min(layout->sizeHint().height() - scroll->sizeHint().height() + rows_height, 720));
}

MixerWindow::~MixerWindow()
{
    export_cancel_->store(true);
    export_pool_->waitForDone();
    tick_timer_->stop();
    delete output_;  // stops the sink before the engine goes
    output_ = nullptr;
}

void MixerWindow::hideEvent(QHideEvent* event)
{
    if (!event->spontaneous() && output_->is_playing())
        toggle_play();
    QDialog::hideEvent(event);
}

void MixerWindow::set_prompts(std::unique_ptr<Prompts> prompts)
{
    prompts_ = std::move(prompts);
}

QWidget* MixerWindow::build_transport()
{
    auto* bar = new QWidget;
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    play_btn_ = new QPushButton(QStringLiteral("Play"));
    play_btn_->setToolTip(QStringLiteral("Play all stems together from the playhead"));
    play_btn_->setMinimumWidth(90);
    stop_btn_ = new QPushButton(QStringLiteral("Stop"));
    stop_btn_->setToolTip(QStringLiteral("Stop and go back to the start (of the loop, when one is selected)"));
    stop_btn_->setMinimumWidth(90);
    position_lbl_ = new QLabel;
    position_lbl_->setToolTip(QStringLiteral("Playhead position / length of the longest stem"));
    position_lbl_->setMinimumWidth(110);
    position_lbl_->setAlignment(Qt::AlignCenter);
    loop_lbl_ = new QLabel;
    loop_lbl_->setToolTip(QStringLiteral("The loop: drag across any waveform to select one"));
    clear_loop_btn_ = new QPushButton(QStringLiteral("Clear Loop"));
    clear_loop_btn_->setToolTip(QStringLiteral("Remove the loop: play on to the end of the song"));
    export_btn_ = new QPushButton(QStringLiteral("Export Mix…"));
    export_btn_->setToolTip(QStringLiteral(
        "Save what you hear (mutes, solos, levels, A/B; only the loop when one is selected) as a 24-bit WAV file"));
    row->addWidget(play_btn_);
    row->addWidget(stop_btn_);
    row->addWidget(position_lbl_);
    row->addSpacing(12);
    row->addWidget(loop_lbl_);
    row->addWidget(clear_loop_btn_);
    row->addStretch(1);
    row->addWidget(export_btn_);

    connect(play_btn_, &QPushButton::clicked, this, &MixerWindow::toggle_play);
    connect(stop_btn_, &QPushButton::clicked, this, &MixerWindow::stop);
    connect(clear_loop_btn_, &QPushButton::clicked, this, &MixerWindow::clear_loop);
    connect(export_btn_, &QPushButton::clicked, this, &MixerWindow::export_clicked);
    return bar;
}

void MixerWindow::build_row(int index, QGridLayout* grid)
{
    const MixerTrack& track = engine_->tracks()[index];
    QWidget* parent = grid->parentWidget();
    Row r;
    r.name_lbl = new QLabel(track.name, parent);
    r.name_lbl->setMinimumWidth(80);
    QString files = QDir::toNativeSeparators(track.original_path);
    if (track.has_repaired())
        files = QStringLiteral("A: %1\nB: %2").arg(files, QDir::toNativeSeparators(track.repaired_path));
    r.name_lbl->setToolTip(files);
    const QString problem = engine_->open_error(index);
    if (!problem.isEmpty()) {
        r.name_lbl->setText(track.name + QStringLiteral(" ⚠"));
        r.name_lbl->setToolTip(files + QStringLiteral("\n") + problem);
        open_problems_ += (open_problems_.isEmpty() ? QString() : QStringLiteral("\n")) + problem;
    }

    r.wave = new WaveformView(parent);
    r.wave->set_duration(frames_to_seconds(engine_->length()));
    r.wave->set_placeholder_text(QStringLiteral("Reading…"));

    r.mute_btn = toggle_button(QStringLiteral("mute_btn"), QStringLiteral("M"), QStringLiteral("Mute: silence this stem"), parent);
    r.solo_btn = toggle_button(QStringLiteral("solo_btn"), QStringLiteral("S"),
                               QStringLiteral("Solo: hear only the soloed stems (a mute still silences its stem)"),
                               parent);
    r.level_slider = new QSlider(Qt::Horizontal, parent);
    r.level_slider->setRange(FADER_MIN, FADER_MAX);
    r.level_slider->setValue(0);
    r.level_slider->setSingleStep(5);
    r.level_slider->setPageStep(30);
    r.level_slider->setFixedWidth(130);
    r.level_slider->setToolTip(QStringLiteral("Level of this stem, from silent (−∞) to +6 dB"));
    r.level_lbl = new QLabel(db_text(0.0), parent);
    r.level_lbl->setToolTip(QStringLiteral("Level of this stem in dB"));
    r.level_lbl->setMinimumWidth(QFontMetrics(r.level_lbl->font()).horizontalAdvance(QStringLiteral("−60.0 dB")) + 4);
    r.level_lbl->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    grid->addWidget(r.name_lbl, index, 0);
    grid->addWidget(r.wave, index, 1);
    grid->addWidget(r.mute_btn, index, 2);
    grid->addWidget(r.solo_btn, index, 3);
    grid->addWidget(r.level_slider, index, 4);
    grid->addWidget(r.level_lbl, index, 5);
    if (track.has_repaired()) {
        r.ab_btn = toggle_button(QStringLiteral("ab_btn"), QStringLiteral("A"),
                                 QStringLiteral("A/B: switch between the original (A) and the repaired version (B), "
                                                "without a break"),
                                 parent);
        r.ab_btn->setFixedWidth(44);
        grid->addWidget(r.ab_btn, index, 6);
        connect(r.ab_btn, &QPushButton::toggled, this, [this, index](bool on) {
            rows_[static_cast<std::size_t>(index)].ab_btn->setText(on ? QStringLiteral("B") : QStringLiteral("A"));
            change_controls(index, [on](StemControls& c) { c.repaired = on; });
            show_overview(index);
        });
    }

    connect(r.mute_btn, &QPushButton::toggled, this,
            [this, index](bool on) { change_controls(index, [on](StemControls& c) { c.mute = on; }); });
    connect(r.solo_btn, &QPushButton::toggled, this,
            [this, index](bool on) { change_controls(index, [on](StemControls& c) { c.solo = on; }); });
    connect(r.level_slider, &QSlider::valueChanged, this, [this, index](int value) {
        const double db = fader_db(value);
        rows_[static_cast<std::size_t>(index)].level_lbl->setText(db_text(db));
        change_controls(index, [db](StemControls& c) { c.level_db = db; });
    });
    connect(r.wave, &WaveformView::seek_requested, this, &MixerWindow::seek_to);
    connect(r.wave, &WaveformView::loop_selected, this, &MixerWindow::select_loop);
    rows_.push_back(r);
}

void MixerWindow::change_controls(int row, const std::function<void(StemControls&)>& change)
{
    StemControls c = engine_->controls(row);
    change(c);
    engine_->set_controls(row, c);
    show_heard_rows();
}

void MixerWindow::show_heard_rows()
{
    const std::vector<float> gains = effective_gains(engine_->all_controls());
    for (std::size_t i = 0; i < rows_.size(); ++i)
        rows_[i].wave->set_dimmed(gains[i] == 0.0f);
}

void MixerWindow::show_overview(int row)
{
    const auto i = static_cast<std::size_t>(row);
    const bool b = rows_[i].ab_btn && rows_[i].ab_btn->isChecked();
    rows_[i].wave->set_overview(b ? overview_b_[i] : overview_a_[i]);
}

void MixerWindow::on_overview_ready(int id, std::shared_ptr<const WaveformOverview> overview)
{
    const auto row = static_cast<std::size_t>(id / 2);
    (id % 2 ? overview_b_ : overview_a_)[row] = std::move(overview);
    show_overview(id / 2);
}

void MixerWindow::on_overview_failed(int id, const QString& reason)
{
    WaveformView* wave = rows_[static_cast<std::size_t>(id / 2)].wave;
    wave->set_placeholder_text(QStringLiteral("Cannot read this file"));
    wave->setToolTip(reason);
}

void MixerWindow::toggle_play()
{
    if (output_->is_playing()) {
        output_->pause();
        show_position(engine_->position());
        return;
    }
    if (engine_->at_end())
        engine_->seek(0);
    end_seen_.invalidate();
    if (output_->play())
        set_status(open_problems_);
}

void MixerWindow::stop()
{
    output_->pause();
    const std::optional<FrameRange> loop = engine_->loop();
    engine_->seek(loop ? loop->start : 0);
    show_position(engine_->position());
}

void MixerWindow::tick()
{
    show_position(output_->heard_position());
    const QString failure = engine_->stream_error();
    if (!failure.isEmpty() && !status_lbl_->text().contains(failure))
        set_status(open_problems_.isEmpty() ? failure : open_problems_ + QStringLiteral("\n") + failure);
    if (!engine_->at_end()) {
        end_seen_.invalidate();
        return;
    }
    if (!end_seen_.isValid())
        end_seen_.start();
    else if (end_seen_.elapsed() >= END_GRACE_MS)
        stop();
}

void MixerWindow::seek_to(double seconds)
{
    engine_->seek(seconds_to_frames(seconds));
    end_seen_.invalidate();
    show_position(engine_->position());
}

void MixerWindow::select_loop(double start_s, double end_s)
{
    engine_->set_loop(FrameRange{seconds_to_frames(start_s), seconds_to_frames(end_s)});
    show_loop();
    show_position(engine_->position());
}

void MixerWindow::clear_loop()
{
    engine_->set_loop(std::nullopt);
    show_loop();
}

void MixerWindow::show_loop()
{
    const std::optional<FrameRange> loop = engine_->loop();
    std::optional<TimeSpan> span;
    if (loop)
        span = TimeSpan{frames_to_seconds(loop->start), frames_to_seconds(loop->end)};
    for (const Row& r : rows_)
        r.wave->set_loop(span);
    loop_lbl_->setText(span ? QStringLiteral("Loop %1 – %2").arg(time_with_tenths(span->start), time_with_tenths(span->end))
                            : QStringLiteral("No loop"));
    clear_loop_btn_->setEnabled(span.has_value());
}

void MixerWindow::show_position(std::int64_t frame)
{
    const double seconds = frames_to_seconds(frame);
    for (const Row& r : rows_)
        r.wave->set_playhead(seconds);
    position_lbl_->setText(fmt_hms_from_seconds(std::floor(seconds)) + QStringLiteral(" / ") +
                           fmt_hms_from_seconds(std::floor(frames_to_seconds(engine_->length()))));
}

void MixerWindow::set_status(const QString& text)
{
    status_lbl_->setText(text);
    status_lbl_->setVisible(!text.isEmpty());
}

void MixerWindow::export_clicked()
{
    const std::vector<StemControls> controls = engine_->all_controls();
    const QList<MixerTrack>& tracks = engine_->tracks();
    const QString folder = tracks.isEmpty() ? QString() : QFileInfo(tracks.first().original_path).path();
    QString path = prompts_->save_file(this, QStringLiteral("Export Mix…"),
                                       QDir(folder).filePath(suggested_export_name(tracks, controls)),
                                       QStringLiteral("WAV (*.wav)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".wav");
    const std::optional<FrameRange> loop = engine_->loop();
    const FrameRange range = loop ? *loop : FrameRange{0, engine_->length()};

    export_btn_->setEnabled(false);
    set_status(QStringLiteral("Exporting the mix to %1…").arg(QDir::toNativeSeparators(path)));
    // The window waits for this task when it closes, so `this` outlives it.
    export_pool_->start([this, path, tracks, controls, range, cancel = export_cancel_] {
        QString error;
        try {
            if (!export_mix(path, tracks, controls, range, cancel.get()))
                return;
        } catch (const std::exception& e) {
            error = QString::fromUtf8(e.what());
        }
        QMetaObject::invokeMethod(
            this,
            [this, path, error] {
                export_btn_->setEnabled(true);
                set_status(open_problems_);
                if (error.isEmpty())
                    prompts_->message(this, Prompts::Kind::Information, QStringLiteral("Mix Exported"),
                                      QStringLiteral("Saved the mix to:\n") + QDir::toNativeSeparators(path));
                else
                    prompts_->message(this, Prompts::Kind::Critical, QStringLiteral("Export Error"), error);
                Q_EMIT export_finished(path, error);
            },
            Qt::QueuedConnection);
    });
}

}  // namespace stemdesk
