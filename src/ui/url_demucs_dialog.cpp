#include "ui/url_demucs_dialog.h"

#include <QApplication>
#include <QAudioOutput>
#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QFileInfo>
#include <QFrame>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMediaPlayer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QSlider>
#include <QVBoxLayout>

#include "core/helpers.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/themes.h"

namespace stemdesk {

const QStringList DEMUCS_MODELS = {
    QStringLiteral("htdemucs"),  QStringLiteral("htdemucs_ft"), QStringLiteral("htdemucs_6s"),
    QStringLiteral("mdx"),       QStringLiteral("mdx_q"),       QStringLiteral("mdx_extra"),
    QStringLiteral("mdx_extra_q"), QStringLiteral("hdemucs_mmi")};

namespace {

// Integer division rounding toward minus infinity.
int floor_div(int a, int b)
{
    const int q = a / b;
    return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

QPushButton* button(const QString& text, int min_width, bool enabled = true)
{
    auto* b = new QPushButton(text);
    b->setMinimumWidth(min_width);
    b->setEnabled(enabled);
    return b;
}

void setup_range_slider(QSlider* s, int max, int value)
{
    s->setRange(0, max);
    s->setSingleStep(1);
    s->setPageStep(5);
    s->setTickInterval(10);
    s->setTickPosition(QSlider::NoTicks);
    s->setFixedHeight(22);
    s->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    s->setValue(value);
}

}  // namespace

URLDemucsDialog::URLDemucsDialog(QWidget* parent, const QString& default_model)
    : QDialog(parent), _prompts(std::make_unique<QtPrompts>())
{
    register_stem_map_metatype();
    setObjectName(QStringLiteral("DemucsDialog"));
    setWindowTitle(QStringLiteral("URL / Local \u2192 Demucs Stems"));
    setAcceptDrops(true);
    resize(920, 900);
    _center_on_screen();

    _recordings_dir = get_recordings_dir();
    _player = new QMediaPlayer(this);
    _audio = new QAudioOutput(this);
    _player->setAudioOutput(_audio);

    _build_widgets(default_model);
    connect(_player, &QMediaPlayer::positionChanged, this, &URLDemucsDialog::_on_position_changed);

    _set_default_output_subfolder(QStringLiteral("Session"));

    if (qApp) {
        const QString theme = default_theme_name();
        theme_cb->setCurrentText(theme);
        qApp->setStyleSheet(theme_sheet(theme));
    }

    installEventFilter(this);
    _update_buttons_state();
}

std::tuple<QPushButton*, QPushButton*, QLabel*, QFrame*> URLDemucsDialog::_mk_pad(const QString& title)
{
    auto* frame = new QFrame;
    frame->setObjectName(QStringLiteral("stemPad"));
    frame->setFrameShape(QFrame::StyledPanel);
    frame->setMinimumHeight(90);
    frame->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto* layout = new QVBoxLayout(frame);
    auto* label = new QLabel(title);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    layout->addWidget(label);
    auto* row = new QHBoxLayout;
    auto* play = button(QStringLiteral("Play"), 110, false);
    auto* stop = button(QStringLiteral("Stop"), 110, false);
    row->addStretch();
    row->addWidget(play);
    row->addWidget(stop);
    row->addStretch();
    layout->addLayout(row);
    return {play, stop, label, frame};
}

void URLDemucsDialog::_build_widgets(const QString& default_model)
{
    auto* root = new QVBoxLayout(this);

    // 1. Title row
    auto* title_row = new QHBoxLayout;
    title_row->addWidget(new QLabel(QStringLiteral("URL / Local \u2192 Demucs Stems")), 1);
    title_row->addWidget(new QLabel(QStringLiteral("Theme")));
    theme_cb = new QComboBox;
    for (const Theme& t : THEMES)
        theme_cb->addItem(t.name);
    theme_cb->setMinimumWidth(180);
    connect(theme_cb, &QComboBox::currentTextChanged, this, &URLDemucsDialog::_on_theme_changed);
    title_row->addWidget(theme_cb);
    root->addLayout(title_row);

    // 2. URL row
    auto* url_row = new QHBoxLayout;
    url_row->addWidget(new QLabel(QStringLiteral("URL")));
    url_edit = new QLineEdit;
    url_edit->setPlaceholderText(
        QStringLiteral("Paste a YouTube / etc. URL\u2026  (or drag a local file onto this window)"));
    url_edit->setMinimumWidth(360);
    url_edit->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    url_row->addWidget(url_edit, 1);
    paste_btn = button(QStringLiteral("Paste"), 120);
    connect(paste_btn, &QPushButton::clicked, this, &URLDemucsDialog::_paste_clipboard);
    url_row->addWidget(paste_btn);
    root->addLayout(url_row);

    // 3. Options row
    auto* opt_row = new QHBoxLayout;
    opt_row->addWidget(new QLabel(QStringLiteral("Format if converting")));
    fmt_cb = new QComboBox;
    fmt_cb->addItems({QStringLiteral("wav"), QStringLiteral("mp3")});
    fmt_cb->setMinimumWidth(110);
    opt_row->addWidget(fmt_cb);
    best_chk = new QCheckBox(QStringLiteral("Prefer best audio (for URL)"));
    best_chk->setChecked(true);
    opt_row->addWidget(best_chk);
    force_local_convert_chk = new QCheckBox(QStringLiteral("Force convert local to chosen format"));
    force_local_convert_chk->setChecked(false);
    opt_row->addWidget(force_local_convert_chk);
    auto_load_stems_chk = new QCheckBox(QStringLiteral("Auto-load Extracted Stems"));
    auto_load_stems_chk->setToolTip(
        QStringLiteral("After extraction, automatically add the stems to the Preview list."));
    auto_load_stems_chk->setChecked(true);
    opt_row->addWidget(auto_load_stems_chk);
    opt_row->addStretch();
    root->addLayout(opt_row);

    // 4. Time range
    auto* dl_group = new QGroupBox(QStringLiteral("Time Range (optional)"));
    auto* dl_layout = new QVBoxLayout(dl_group);
    auto* dl_row1 = new QHBoxLayout;
    dl_row1->addWidget(new QLabel(QStringLiteral("Start")));
    dl_start_edit = new QLineEdit;
    dl_start_edit->setPlaceholderText(QStringLiteral("e.g. 0:30 or 30"));
    dl_start_edit->setFixedWidth(120);
    dl_row1->addWidget(dl_start_edit);
    dl_row1->addWidget(new QLabel(QStringLiteral("End")));
    dl_end_edit = new QLineEdit;
    dl_end_edit->setPlaceholderText(QStringLiteral("e.g. 1:45 or 105"));
    dl_end_edit->setFixedWidth(120);
    dl_row1->addWidget(dl_end_edit);
    dl_row1->addStretch();
    use_range_chk = new QCheckBox(QStringLiteral("Use only this range"));
    use_range_chk->setChecked(true);
    dl_row1->addWidget(use_range_chk);
    dl_layout->addLayout(dl_row1);

    auto* dl_row2 = new QHBoxLayout;
    dl_row2->addWidget(new QLabel(QStringLiteral("Start")));
    dl_start_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(dl_start_slider, _dl_range_max_s, 0);
    dl_row2->addWidget(dl_start_slider, 1);
    dl_start_lbl = new QLabel(_fmt_hms_from_seconds(0));
    dl_row2->addWidget(dl_start_lbl);
    dl_row2->addSpacing(16);
    dl_row2->addWidget(new QLabel(QStringLiteral("End")));
    dl_end_slider = new QSlider(Qt::Horizontal);
    setup_range_slider(dl_end_slider, _dl_range_max_s, 10);
    dl_row2->addWidget(dl_end_slider, 1);
    dl_end_lbl = new QLabel(_fmt_hms_from_seconds(10));
    dl_row2->addWidget(dl_end_lbl);
    dl_layout->addLayout(dl_row2);

    // Slider values are set above, before their handlers are connected; the
    // field texts after theirs (a text set from code finishes no edit).
    connect(dl_start_slider, &QSlider::valueChanged, this,
            [this](int v) { _on_dl_slider_changed(QStringLiteral("start"), v); });
    connect(dl_end_slider, &QSlider::valueChanged, this,
            [this](int v) { _on_dl_slider_changed(QStringLiteral("end"), v); });
    connect(dl_start_edit, &QLineEdit::editingFinished, this,
            [this] { _on_dl_edit_finished(QStringLiteral("start")); });
    connect(dl_end_edit, &QLineEdit::editingFinished, this,
            [this] { _on_dl_edit_finished(QStringLiteral("end")); });
    dl_start_edit->setText(QStringLiteral("0:00"));
    dl_end_edit->setText(QStringLiteral("0:10"));
    root->addWidget(dl_group);

    // 5. Source progress bar
    dl_prog = new QProgressBar;
    dl_prog->setRange(0, 100);
    dl_prog->setFormat(QStringLiteral("Idle"));
    dl_prog->setMinimumHeight(26);
    root->addWidget(dl_prog);

    // 6. Source buttons
    auto* dl_row = new QHBoxLayout;
    fetch_btn = button(QStringLiteral("Fetch from URL"), 160);
    connect(fetch_btn, &QPushButton::clicked, this, &URLDemucsDialog::_start_fetch);
    dl_row->addWidget(fetch_btn);
    load_local_btn = button(QStringLiteral("Load Local Audio/Video\u2026"), 200);
    connect(load_local_btn, &QPushButton::clicked, this, &URLDemucsDialog::_choose_local_audio);
    dl_row->addWidget(load_local_btn);
    dl_row->addStretch();
    save_copy_btn = button(QStringLiteral("Save Chosen Audio As\u2026"), 200, false);
    connect(save_copy_btn, &QPushButton::clicked, this, &URLDemucsDialog::_save_download_copy);
    dl_row->addWidget(save_copy_btn);
    root->addLayout(dl_row);

    // 7. Extract Stems
    auto* dem_group = new QGroupBox(QStringLiteral("Extract Stems"));
    auto* dem_layout = new QHBoxLayout(dem_group);
    dem_layout->addWidget(new QLabel(QStringLiteral("Model")));
    model_cb = new QComboBox;
    model_cb->setEditable(true);
    model_cb->addItems(DEMUCS_MODELS);
    model_cb->setMinimumWidth(160);
    model_cb->setCurrentText(DEMUCS_MODELS.contains(default_model) ? default_model : QStringLiteral("htdemucs"));
    dem_layout->addWidget(model_cb);
    dem_layout->addWidget(new QLabel(QStringLiteral("Output subfolder")));
    output_subfolder_edit = new QLineEdit;
    output_subfolder_edit->setPlaceholderText(QStringLiteral("e.g. MySong_Stems"));
    output_subfolder_edit->setFixedWidth(240);
    dem_layout->addWidget(output_subfolder_edit);
    sep_btn = button(QStringLiteral("Extract Stems"), 160, false);
    connect(sep_btn, &QPushButton::clicked, this, &URLDemucsDialog::_start_separate);
    dem_layout->addWidget(sep_btn);
    dem_layout->addStretch();
    root->addWidget(dem_group);

    // 8. Stem Repair
    auto* repair_group = new QGroupBox(QStringLiteral("Stem Repair"));
    auto* repair_layout = new QHBoxLayout(repair_group);
    fix_ducking_btn = button(QStringLiteral("Fix Kick Ducking"), 180, false);
    fix_ducking_btn->setToolTip(QStringLiteral("Repairs audio ducking caused by heavy kick drums.\n"
                                               "Requires 'drums' and at least one other stem."));
    connect(fix_ducking_btn, &QPushButton::clicked, this, &URLDemucsDialog::_start_ducking_fix);
    repair_layout->addWidget(fix_ducking_btn);
    repair_layout->addStretch();
    root->addWidget(repair_group);

    // 9. Stems progress bar
    sep_prog = new QProgressBar;
    sep_prog->setRange(0, 100);
    sep_prog->setFormat(QStringLiteral("Waiting"));
    sep_prog->setMinimumHeight(26);
    root->addWidget(sep_prog);

    // 10. Preview
    auto* prev = new QGroupBox(QStringLiteral("Preview (Drag files from list to your DAW)"));
    auto* prev_layout = new QVBoxLayout(prev);

    struct PadSpec {
        QString title;
        QString key;
        QPushButton** play;
        QPushButton** stop;
    };
    const PadSpec pads_a[] = {
        {QStringLiteral("Drums"), QStringLiteral("drums"), &drum_play_btn, &drum_stop_btn},
        {QStringLiteral("Bass"), QStringLiteral("bass"), &bass_play_btn, &bass_stop_btn},
        {QStringLiteral("Vocals"), QStringLiteral("vocals"), &voc_play_btn, &voc_stop_btn},
        {QStringLiteral("Melody"), QStringLiteral("melody"), &melody_play_btn, &melody_stop_btn}};
    const PadSpec pads_b[] = {
        {QStringLiteral("Kick"), QStringLiteral("kick"), &kick_play_btn, &kick_stop_btn},
        {QStringLiteral("Snare"), QStringLiteral("snare"), &snare_play_btn, &snare_stop_btn},
        {QStringLiteral("Hi-Hats"), QStringLiteral("hihat"), &hh_play_btn, &hh_stop_btn},
        {QStringLiteral("Percussion"), QStringLiteral("perc"), &perc_play_btn, &perc_stop_btn}};
    auto add_pads = [&](const QString& group_title, const PadSpec(&specs)[4]) {
        auto* group = new QGroupBox(group_title);
        auto* row = new QHBoxLayout(group);
        for (const PadSpec& spec : specs) {
            auto [play, stop, label, frame] = _mk_pad(spec.title);
            Q_UNUSED(label);
            *spec.play = play;
            *spec.stop = stop;
            const QString key = spec.key;
            connect(play, &QPushButton::clicked, this, [this, key] { _play_quick_stem(key); });
            connect(stop, &QPushButton::clicked, this, &URLDemucsDialog::_stop_segment);
            row->addWidget(frame, 1);
        }
        prev_layout->addWidget(group);
    };
    add_pads(QStringLiteral("Quick-Play Stems"), pads_a);
    add_pads(QString(), pads_b);

    // 10c. Drum details
    auto* drum_group = new QGroupBox(QStringLiteral("Extract Drum Details"));
    auto* drum_row = new QHBoxLayout(drum_group);
    const std::pair<QPushButton**, std::pair<QString, QString>> drum_buttons[] = {
        {&btn_kick, {QStringLiteral("Extract Kick"), QStringLiteral("kick")}},
        {&btn_snare, {QStringLiteral("Extract Snare"), QStringLiteral("snare")}},
        {&btn_hh, {QStringLiteral("Extract Hi-Hats"), QStringLiteral("hihat")}},
        {&btn_perc, {QStringLiteral("Extract Percussion"), QStringLiteral("perc")}}};
    for (const auto& [field, spec] : drum_buttons) {
        *field = button(spec.first, 150, false);
        const QString kind = spec.second;
        connect(*field, &QPushButton::clicked, this, [this, kind] { _extract_drum_detail(kind); });
        drum_row->addWidget(*field);
    }
    drum_row->addStretch();
    prev_layout->addWidget(drum_group);

    // 10d. List buttons
    auto* list_mgmt_row = new QHBoxLayout;
    add_wav_btn = button(QStringLiteral("Add WAV Files\u2026"), 180);
    connect(add_wav_btn, &QPushButton::clicked, this, &URLDemucsDialog::_choose_wav_files);
    list_mgmt_row->addWidget(add_wav_btn);
    load_stems_folder_btn = button(QStringLiteral("Add Folder of Stems\u2026"), 180);
    connect(load_stems_folder_btn, &QPushButton::clicked, this, &URLDemucsDialog::_choose_stems_folder);
    list_mgmt_row->addWidget(load_stems_folder_btn);
    refresh_stems_btn = button(QStringLiteral("Refresh Stems Folder"), 200, false);
    refresh_stems_btn->setToolTip(
        QStringLiteral("Re-scan the most recent stems folder and reload the Preview list."));
    connect(refresh_stems_btn, &QPushButton::clicked, this, &URLDemucsDialog::_refresh_from_stems_folder);
    list_mgmt_row->addWidget(refresh_stems_btn);
    remove_sel_btn = button(QStringLiteral("Remove Selected"), 150, false);
    connect(remove_sel_btn, &QPushButton::clicked, this, &URLDemucsDialog::_remove_selected_preview_item);
    list_mgmt_row->addWidget(remove_sel_btn);
    clear_list_btn = button(QStringLiteral("Clear List"), 130, false);
    connect(clear_list_btn, &QPushButton::clicked, this, &URLDemucsDialog::_clear_preview_list);
    list_mgmt_row->addWidget(clear_list_btn);
    open_preview_btn = button(QStringLiteral("Open Preview Window"), 180);
    connect(open_preview_btn, &QPushButton::clicked, this, &URLDemucsDialog::_open_preview_popup);
    list_mgmt_row->addWidget(open_preview_btn);
    list_mgmt_row->addStretch();
    prev_layout->addLayout(list_mgmt_row);

    // 10e. The preview list
    preview_list = new DraggableStemListWidget(this);
    preview_list->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    connect(preview_list, &QListWidget::itemSelectionChanged, this,
            &URLDemucsDialog::_on_preview_selection_changed);
    prev_layout->addWidget(preview_list, 1);

    // 10f. Segment row
    auto* segment_row = new QHBoxLayout;
    segment_row->addWidget(new QLabel(QStringLiteral("Start")));
    start_edit = new QLineEdit;
    start_edit->setPlaceholderText(QStringLiteral("mm:ss or seconds"));
    start_edit->setFixedWidth(110);
    segment_row->addWidget(start_edit);
    segment_row->addWidget(new QLabel(QStringLiteral("End")));
    end_edit = new QLineEdit;
    end_edit->setPlaceholderText(QStringLiteral("mm:ss or seconds"));
    end_edit->setFixedWidth(110);
    segment_row->addWidget(end_edit);
    play_btn = button(QStringLiteral("Play Segment"), 150, false);
    connect(play_btn, &QPushButton::clicked, this, &URLDemucsDialog::_play_segment);
    segment_row->addWidget(play_btn);
    stop_btn = button(QStringLiteral("Stop"), 120, true);
    connect(stop_btn, &QPushButton::clicked, this, &URLDemucsDialog::_stop_segment);
    segment_row->addWidget(stop_btn);
    save_preview_btn = button(QStringLiteral("Save Preview as WAV\u2026"), 200, false);
    connect(save_preview_btn, &QPushButton::clicked, this, &URLDemucsDialog::_save_preview_wav);
    segment_row->addWidget(save_preview_btn);
    segment_row->addStretch();
    prev_layout->addLayout(segment_row);

    root->addWidget(prev, 1);

    // 11. Status line
    info_lbl = new QLabel(QStringLiteral("Ready. Extracted stems go into ~/recordings/<YourSubfolder>."));
    info_lbl->setWordWrap(true);

    // Inside a host, one more control ends the dialog accepted, so that the
    // chosen stem is handed to the host.
    if (parentWidget()) {
        auto* host_row = new QHBoxLayout;
        host_row->addWidget(info_lbl, 1);
        host_accept_btn = button(QStringLiteral("Send Stem to Host"), 180, false);
        host_accept_btn->setToolTip(
            QStringLiteral("Close this window and load the selected stem (or else the first of vocals, "
                           "drums, bass and melody) into the host application."));
        connect(host_accept_btn, &QPushButton::clicked, this, &QDialog::accept);
        host_row->addWidget(host_accept_btn);
        root->addLayout(host_row);
    } else {
        root->addWidget(info_lbl);
    }
}

void URLDemucsDialog::_on_theme_changed(const QString& name)
{
    _apply_theme(name);
}

void URLDemucsDialog::_apply_theme(const QString& name)
{
    if (qApp)
        qApp->setStyleSheet(theme_sheet(name));
}

void URLDemucsDialog::_center_on_screen()
{
    QScreen* screen = nullptr;
    if (QWidget* p = parentWidget())
        screen = p->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 800);
    move(area.x() + floor_div(area.width() - width(), 2), area.y() + floor_div(area.height() - height(), 2));
}

bool URLDemucsDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == this && event->type() == QEvent::Show)
        _center_on_screen();
    return QDialog::eventFilter(watched, event);
}

void URLDemucsDialog::_update_buttons_state()
{
    const bool has_source = names_existing_file(_downloaded_path);
    sep_btn->setEnabled(has_source);
    save_copy_btn->setEnabled(has_source);
    _update_fix_ducking_button_enabled();
    _update_quick_pads_enabled();
    _update_drum_detail_buttons_enabled();
    _update_host_accept_enabled();
}

}  // namespace stemdesk
