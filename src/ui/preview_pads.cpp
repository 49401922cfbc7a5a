// The preview panel's playing and deriving: the eight quick-play pads and
// segment playback on the panel's player, and the drum details derived from
// the drums stem with ffmpeg (run to its end on the window's thread).

#include <QLineEdit>
#include <QListWidgetItem>
#include <QProgressBar>
#include <QPushButton>

#include <iterator>

#include "core/helpers.h"
#include "core/tools.h"
#include "repair/drum_details.h"
#include "session/pad_rules.h"
#include "session/stem_rules.h"
#include "session/stem_session.h"
#include "ui/draggable_stem_list_widget.h"
#include "jobs/job_runner.h"
#include "ui/preview_panel.h"
#include "ui/preview_player.h"
#include "ui/prompts.h"

namespace stemdesk {

namespace {

QList<ListedItem> listed_items(const QListWidget* list)
{
    QList<ListedItem> items;
    items.reserve(list->count());
    for (int row = 0; row < list->count(); ++row) {
        const QListWidgetItem* item = list->item(row);
        items.append({item->text(), item->data(Qt::UserRole)});
    }
    return items;
}

}  // namespace

void PreviewPanel::update_controls()
{
    const Pad pads[] = {ui_.drum, ui_.bass, ui_.voc, ui_.melody, ui_.kick, ui_.snare, ui_.hh, ui_.perc};
    // In the order of QUICK_PAD_KEYS.
    Q_ASSERT(QUICK_PAD_KEYS.size() == static_cast<qsizetype>(std::size(pads)));
    QStringList texts;
    for (const ListedItem& item : listed_items(ui_.preview_list))
        texts.append(item.text);
    for (std::size_t i = 0; i < std::size(pads); ++i) {
        const bool usable = pad_enabled(QUICK_PAD_KEYS.at(static_cast<qsizetype>(i)), session_.stems(), texts);
        pads[i].play_btn->setEnabled(usable);
        pads[i].stop_btn->setEnabled(usable);
    }
    const bool has_drums = names_existing_file(session_.stems().value(QStringLiteral("drums")));
    for (QPushButton* b : {ui_.kick_extract_btn, ui_.snare_extract_btn, ui_.hh_extract_btn, ui_.perc_extract_btn})
        b->setEnabled(has_drums);
}

void PreviewPanel::play_quick_stem(const QString& key)
{
    const auto file = pad_stem_file(key, session_.stems(), listed_items(ui_.preview_list));
    if (!file) {
        prompter_.inform(window(), QStringLiteral("Missing"), QStringLiteral("No '%1' audio.").arg(capitalized(key)));
        return;
    }
    player_->play_file(*file);
}

void PreviewPanel::play_segment()
{
    const auto path = selected_path();
    if (!path) {
        prompter_.inform(window(), QStringLiteral("No File"), QStringLiteral("Select item."));
        return;
    }
    const auto start_ms = parse_time_to_ms(ui_.start_edit->text());
    const auto end_ms = parse_time_to_ms(ui_.end_edit->text());
    if (!start_ms || !end_ms || *end_ms <= *start_ms) {
        prompter_.warn(window(), QStringLiteral("Invalid Range"), QStringLiteral("Enter valid times."));
        return;
    }
    player_->play_segment(*path, *start_ms, *end_ms);
}

void PreviewPanel::stop_playback()
{
    player_->stop();
}

void PreviewPanel::extract_drum_detail(const QString& kind)
{
    if (!HAS_FFMPEG) {
        prompter_.critical(window(), QStringLiteral("FFmpeg needed"), QStringLiteral("ffmpeg.exe not found."));
        return;
    }
    const QString drums = session_.stems().value(QStringLiteral("drums"));
    if (!names_existing_file(drums)) {
        prompter_.inform(window(), QStringLiteral("No Drums"), QStringLiteral("Extract/load drums first."));
        return;
    }
    const auto known = drum_detail_kind(kind);
    const QString suffix = known ? known->suffix : kind;
    const QString chain = known ? known->filter_chain : QString();
    if (chain.isEmpty()) {
        prompter_.warn(window(), QStringLiteral("Filter Missing"),
                       QStringLiteral("No audio filter defined for '%1'.").arg(kind));
        return;
    }
    pending_details_.append({drums, suffix, chain, drum_detail_output_path(drums, suffix, session_.recordings_dir())});
    ui_.details_cancel_btn->show();
    if (!detail_running_)
        start_next_detail();
}

void PreviewPanel::start_next_detail()
{
    if (pending_details_.isEmpty()) {
        detail_running_ = false;
        ui_.details_cancel_btn->hide();
        return;
    }
    DrumDetailConfig cfg = pending_details_.takeFirst();
    Q_EMIT progress_text(QStringLiteral("Extracting %1\u2026").arg(cfg.suffix));
    detail_running_ = true;
    detail_stop_ = jobs_.start(this, detail_thread_, detail_worker_, std::move(cfg), &PreviewPanel::on_detail_progress,
                               &PreviewPanel::on_detail_finished, &PreviewPanel::on_detail_error);
}

void PreviewPanel::on_detail_progress(int pct, const QString& text)
{
    Q_UNUSED(pct);  // the stems' bar keeps its value for the details
    Q_EMIT progress_text(text);
}

void PreviewPanel::cancel_drum_details()
{
    pending_details_.clear();
    detail_stop_.request_stop();
}

void PreviewPanel::on_detail_finished(const DrumDetailResult& result)
{
    for (const JobNotice& notice : result.notices)
        prompter_.show(window(), notice);
    if (result.stopped) {
        Q_EMIT progress_text(QStringLiteral("Cancelled"));
    } else if (result.failed) {
        Q_EMIT progress_text(QStringLiteral("Failed"));
    } else if (!result.output.isEmpty()) {
        add_items({result.output});
        Q_EMIT progress_text(QStringLiteral("Created %1").arg(last_path_component(result.output)));
    } else {
        Q_EMIT progress_text(QStringLiteral("Did not create %1").arg(result.suffix));
    }
    start_next_detail();
}

void PreviewPanel::on_detail_error(const QString& message)
{
    Q_EMIT progress_text(QStringLiteral("Failed"));
    prompter_.critical(window(), QStringLiteral("FFmpeg Error"), message);
    start_next_detail();
}

}  // namespace stemdesk
