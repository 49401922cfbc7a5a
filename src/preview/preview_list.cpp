// The preview list: the dialog's working set of audio files, rebuilt from
// stem maps, extended by paths, classified from folders, and copied out.

#include <QFileInfo>
#include <QListWidgetItem>
#include <QPushButton>

#include "core/file_copy.h"
#include "core/helpers.h"
#include "session/stem_rules.h"
#include "ui/draggable_stem_list_widget.h"
#include "ui/preview_popup.h"
#include "ui/url_demucs_dialog.h"

namespace stemdesk {

namespace {

// The path goes under Qt::UserRole, where _selected_preview_path() and _preview_item_paths() look
// for it. The list takes ownership of the new item.
void append_item(QListWidget* list, const QString& text, const QString& path)
{
    auto* item = new QListWidgetItem(text);
    item->setData(Qt::UserRole, path);
    list->addItem(item);
}

}  // namespace

// The file is tested at the time of the call, so an item whose file was deleted after it was
// listed gives no value, just as an empty selection does.
std::optional<QString> URLDemucsDialog::_selected_preview_path() const
{
    const QListWidgetItem* item = preview_list->currentItem();
    if (!item)
        return std::nullopt;
    return existing_file_path(item->data(Qt::UserRole));
}

// Items whose file has vanished are skipped, so the result can be shorter than the list.
QStringList URLDemucsDialog::_preview_item_paths() const
{
    QStringList paths;
    for (int row = 0; row < preview_list->count(); ++row) {
        if (const auto path = existing_file_path(preview_list->item(row)->data(Qt::UserRole)))
            paths.append(*path);
    }
    return paths;
}

void URLDemucsDialog::_refill_preview_popup()
{
    if (_preview_popup)
        _preview_popup->load_items(_preview_item_paths());
}

// Replaces the whole list. Keys outside the fixed order are not lost but come last: a map with
// "other", "drums" and "vocals" is shown as vocals, drums, other. A key whose file does not exist
// gets no item.
void URLDemucsDialog::_populate_preview_list_from_map(const StemMap& stems)
{
    preview_list->clear();
    QStringList made;
    for (const QString& key : preview_key_order(stems)) {
        const QString path = stems.value(key);
        if (!names_existing_file(path))
            continue;
        append_item(preview_list, preview_item_text(key, path), path);
        made.append(path);
    }
    clear_list_btn->setEnabled(preview_list->count() > 0);
    // `made` holds just the paths that passed the test above, so the popup gets the same files in
    // the same order without a second look at the disk.
    if (_preview_popup)
        _preview_popup->load_items(made);
    _update_buttons_state();
}

// Appends to what is there and does not look for duplicates: a path given twice makes two items. A
// path that names no existing file is dropped without a message.
void URLDemucsDialog::_add_preview_items(const QStringList& paths)
{
    for (const QString& path : paths) {
        if (names_existing_file(path))
            append_item(preview_list, last_path_component(path), path);
    }
    clear_list_btn->setEnabled(preview_list->count() > 0);
    _refill_preview_popup();
    _update_buttons_state();
}

void URLDemucsDialog::_remove_selected_preview_item()
{
    const QList<QListWidgetItem*> selected = preview_list->selectedItems();
    if (selected.isEmpty())
        return;
    // takeItem() hands the item back to the caller, so it has to be deleted here. The row is
    // looked up afresh for each item, because every removal can shift the rows of the others.
    for (auto it = selected.crbegin(); it != selected.crend(); ++it)
        delete preview_list->takeItem(preview_list->row(*it));
    clear_list_btn->setEnabled(preview_list->count() > 0);
    // Removing items can make another item the current one, so the button follows currentItem()
    // and is not simply switched off.
    remove_sel_btn->setEnabled(preview_list->currentItem() != nullptr);
    _refill_preview_popup();
    _update_buttons_state();
}

void URLDemucsDialog::_clear_preview_list()
{
    preview_list->clear();
    clear_list_btn->setEnabled(false);
    remove_sel_btn->setEnabled(false);
    save_preview_btn->setEnabled(false);
    if (_preview_popup)
        _preview_popup->load_items({});
    _update_buttons_state();
}

void URLDemucsDialog::_clear_preview_state()
{
    _clear_preview_list();  // refreshes the controls, none of which reads the segment state
    // The player goes on; only the watch for the segment's end stops.
    _seg_active = false;
    // Either reset alone makes _on_position_changed() return early; both are done so that the
    // segment state ends up as _stop_segment() leaves it.
    _seg_end_ms.reset();
}

QStringList URLDemucsDialog::_scan_stems_recursive(const QString& folder) const
{
    return scan_stem_files(folder);
}

// The file list is read once and used twice, for the preview and for the repair. Both maps are set
// before the list is filled, because filling it ends in the refresh of the buttons. The preview
// shows one file per key found in this folder; files whose names match no key are not listed.
void URLDemucsDialog::_load_stems_from_folder(const QString& folder)
{
    const QStringList files = _scan_stems_recursive(folder);
    const StemMap found = classify_stem_files(files);
    _stems.merge(found);
    // A repair reads this folder's own stems only, never a mix of folders.
    _separated_stems = repair_source_stems(files);
    _populate_preview_list_from_map(found);  // also sets "Clear List" and refreshes
}

void URLDemucsDialog::_on_preview_selection_changed()
{
    const bool has_current = preview_list->currentItem() != nullptr;
    play_btn->setEnabled(has_current);
    save_preview_btn->setEnabled(has_current);
    remove_sel_btn->setEnabled(has_current);
    if (_preview_popup)
        _preview_popup->listw->setCurrentRow(preview_list->currentRow());
    _update_host_accept_enabled();
}

void URLDemucsDialog::_choose_wav_files()
{
    // The dialog opens in the last chosen stems folder, or in the recordings folder as long as
    // none was chosen.
    const QString dir = _stems_dir.isEmpty() ? _recordings_dir : _stems_dir;
    const QStringList paths = prompts().open_files(this, QStringLiteral("Add WAV/FLAC"), dir,
                                                   QStringLiteral("Audio Files (*.wav *.flac);;All Files (*)"));
    QStringList refused;
    // Names what exists but is no regular file, such as a folder, and collects these so that the
    // user gets one message for all of them.
    for (const QString& path : paths) {
        const QFileInfo info(path);
        if (info.exists() && !info.isFile())
            refused.append(QStringLiteral("%1 is not a regular file.").arg(path));
    }
    if (!refused.isEmpty())
        _warn(QStringLiteral("Not a File"), refused.join(QLatin1Char('\n')));
    // The full selection is passed on, refused paths included, since _add_preview_items() tests
    // each path itself. One bad choice therefore does not stop the good ones.
    if (!paths.isEmpty())
        _add_preview_items(paths);
}

void URLDemucsDialog::_choose_stems_folder()
{
    const QString dir = _stems_dir.isEmpty() ? _recordings_dir : _stems_dir;
    const QString folder = prompts().existing_dir(this, QStringLiteral("Choose Folder of Stems"), dir);
    if (folder.isEmpty())
        return;
    // Remembered for _refresh_from_stems_folder() and as the start folder of the next dialog. A
    // cancelled dialog returns above and keeps the earlier folder.
    _stems_dir = folder;
    _load_stems_from_folder(folder);
    refresh_stems_btn->setEnabled(true);
}

void URLDemucsDialog::_refresh_from_stems_folder()
{
    // If the folder has been removed since it was chosen, nothing happens and the list stays as it
    // was.
    if (!_stems_dir.isEmpty() && QFileInfo(_stems_dir).isDir())
        _load_stems_from_folder(_stems_dir);
}

void URLDemucsDialog::_save_preview_wav()
{
    const auto source = _selected_preview_path();
    if (!source) {
        _inform(QStringLiteral("No Selection"), QStringLiteral("Select a WAV/FLAC item in the list."));
        return;
    }
    // For "vocals.wav" the dialog suggests "vocals_copy.wav", so accepting the suggestion does not
    // aim at the source's own name.
    const QString suggested = base_name_without_ext(*source) + QStringLiteral("_copy.wav");
    const QString target = prompts().save_file(this, QStringLiteral("Save Preview as WAV\u2026"), suggested,
                                               QStringLiteral("WAV (*.wav)"));
    if (target.isEmpty())
        return;
    const QString error = copy_file_preserving(*source, target);
    if (error.isEmpty())
        _inform(QStringLiteral("Saved"), QStringLiteral("Copied to:\n") + target);
    else
        _critical(QStringLiteral("Save Error"), error);
}

}  // namespace stemdesk
