/*
 * Puts Qt's message boxes and file dialogs behind one replaceable object, and has each kind of
 * file dialog open where it was last used. A caller asks the Prompter, which looks up the kind's
 * folder, passes it or the caller's own to the installed Prompts, and stores the folder of the
 * answer. A cancelled dialog answers empty and leaves the stored folder alone. The folders sit in
 * one map under text keys, which last_folders() hands out and set_last_folders() takes back, so
 * both depend on key_of().
 */
#include "ui/prompts.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFontMetrics>
#include <QGridLayout>
#include <QMessageBox>
#include <QPushButton>
#include <QSpacerItem>
#include <QUrl>

#include <cmath>

#include "core/outside_text.h"

namespace stemdesk {

namespace {

// A title bar's icon and buttons, on both sides: many window managers
// centre the title between them.
constexpr int TITLE_BAR_DECORATION_PX = 220;
// Window managers draw titles larger than the application's text.
constexpr double TITLE_FONT_SCALE = 1.25;

// The return after the switch serves a value outside the enum: its box gets no icon.
QMessageBox::Icon icon_of(Prompts::Kind kind)
{
    switch (kind) {
    case Prompts::Kind::Information:
        return QMessageBox::Information;
    case Prompts::Kind::Warning:
        return QMessageBox::Warning;
    case Prompts::Kind::Critical:
        return QMessageBox::Critical;
    }
    return QMessageBox::NoIcon;
}

}  // namespace

// The advance is scaled before it is rounded up, so that no fraction of a pixel is lost: a title
// 101 px wide in the bold font gives 126.25, then 127, and 347 with the decoration. The font comes
// from QApplication, which must exist by then.
int message_box_width_for_title(const QString& title)
{
    QFont font = QApplication::font();
    font.setBold(true);
    const double advance = QFontMetrics(font).horizontalAdvance(title) * TITLE_FONT_SCALE;
    return static_cast<int>(std::ceil(advance)) + TITLE_BAR_DECORATION_PX;
}

// The caller owns the box although it also has a parent: deleting it takes it out of the parent's
// children, so the parent has to live at least as long as the returned pointer. ask() starts from
// this box too and changes its icon and buttons.
std::unique_ptr<QMessageBox> QtPrompts::make_message_box(QWidget* parent, Kind kind, const QString& title,
                                                         const QString& text)
{
    // Texts quote titles, file names and the tools' messages: shown without
    // their control characters.
    auto box = std::make_unique<QMessageBox>(icon_of(kind), title, printable_text(text), QMessageBox::Ok, parent);
    // The box fixes its size from its layout whatever minimum is set: an
    // empty row as wide as the title needs widens it.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout())) {
        // Row rowCount() is one past the last, so no existing cell is touched, and the spacer
        // spans all columns so that the width is not forced on a single one. The grid takes
        // ownership of it.
        grid->addItem(new QSpacerItem(message_box_width_for_title(title), 0, QSizePolicy::Fixed, QSizePolicy::Fixed),
                      grid->rowCount(), 0, 1, grid->columnCount());
    }
    return box;
}

// exec() blocks in an event loop of its own until the box is closed. The temporary pointer lives
// to the end of the statement, so the box is destroyed just after that.
void QtPrompts::message(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    make_message_box(parent, kind, title, text)->exec();
}

QString QtPrompts::open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileName(parent, title, dir, filter);
}

QStringList QtPrompts::open_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter)
{
    return QFileDialog::getOpenFileNames(parent, title, dir, filter);
}

QString QtPrompts::save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter)
{
    return QFileDialog::getSaveFileName(parent, title, suggested, filter);
}

QString QtPrompts::existing_dir(QWidget* parent, const QString& title, const QString& dir)
{
    return QFileDialog::getExistingDirectory(parent, title, dir);
}

// fromLocalFile() keeps a character such as # or % in a folder's name as part of the path; parsed
// as URL text it would be read as syntax.
bool QtPrompts::show_folder(const QString& folder)
{
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

// The result is found by the clicked button's identity, not by its label or role, so two answers
// with the same text stay distinct. A clicked button that is not in `added`, or none at all, gives
// -1.
int QtPrompts::ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons)
{
    auto box = make_message_box(parent, Kind::Warning, title, text);
    box->setIcon(QMessageBox::Question);
    // Takes away the Ok button that make_message_box() put in; left there, it would be an extra
    // answer with no index in `buttons`.
    box->setStandardButtons(QMessageBox::NoButton);
    QList<QAbstractButton*> added;
    for (qsizetype i = 0; i < buttons.size(); ++i) {
        QPushButton* button = box->addButton(buttons[i], i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole);
        added.append(button);
        if (i == 0)
            box->setDefaultButton(button);
    }
    // Escape and the window's close button count as a click on the last answer. With three
    // answers, closing the box so returns 2, not -1; callers should put the harmless answer last.
    if (added.size() > 1)
        box->setEscapeButton(added.last());
    box->exec();
    return static_cast<int>(added.indexOf(box->clickedButton()));
}

Prompter::Prompter() : prompts_(std::make_unique<QtPrompts>()) {}

// A null is ignored and the present object stays, because the other methods use prompts_ without a
// check. An accepted object destroys the one before it, so a reference taken from prompts()
// earlier must not be used afterwards.
void Prompter::set_prompts(std::unique_ptr<Prompts> prompts)
{
    if (prompts)
        prompts_ = std::move(prompts);
}

void Prompter::inform(QWidget* parent, const QString& title, const QString& text) const
{
    prompts_->message(parent, Prompts::Kind::Information, title, text);
}

void Prompter::warn(QWidget* parent, const QString& title, const QString& text) const
{
    prompts_->message(parent, Prompts::Kind::Warning, title, text);
}

void Prompter::critical(QWidget* parent, const QString& title, const QString& text) const
{
    prompts_->message(parent, Prompts::Kind::Critical, title, text);
}

// A kind outside the three cases shows nothing.
void Prompter::show(QWidget* parent, const JobNotice& notice) const
{
    switch (notice.kind) {
    case JobNotice::Kind::Information:
        inform(parent, notice.title, notice.text);
        break;
    case JobNotice::Kind::Warning:
        warn(parent, notice.title, notice.text);
        break;
    case JobNotice::Kind::Critical:
        critical(parent, notice.title, notice.text);
        break;
    }
}

// These texts are what the remembered folders are stored under: after a change to one,
// set_last_folders() no longer finds a folder saved under the old text.
QString Prompter::key_of(FileDialogKind kind)
{
    switch (kind) {
    case FileDialogKind::local_media:
        return QStringLiteral("local_media");
    case FileDialogKind::stem_files:
        return QStringLiteral("stem_files");
    case FileDialogKind::stems_folder:
        return QStringLiteral("stems_folder");
    case FileDialogKind::saved_audio:
        return QStringLiteral("saved_audio");
    case FileDialogKind::models_folder:
        return QStringLiteral("models_folder");
    case FileDialogKind::mix_export:
        return QStringLiteral("mix_export");
    }
    return QString();
}

// Existence is tested at each use and a missing folder is not forgotten: one on an unplugged drive
// is passed over now and used again once the drive is back.
QString Prompter::last_folder(FileDialogKind kind) const
{
    const QString folder = last_folders_.value(key_of(kind));
    return !folder.isEmpty() && QFileInfo(folder).isDir() ? folder : QString();
}

void Prompter::remember(FileDialogKind kind, const QString& folder)
{
    if (!folder.isEmpty())
        last_folders_.insert(key_of(kind), folder);
}

QMap<QString, QString> Prompter::last_folders() const
{
    return last_folders_;
}

// Replaces the whole map. It walks the known kinds rather than the given keys, which is what drops
// unknown ones; a kind added to the enum must be added to this list too, or its folder is not
// taken over. Whether a folder exists is left to last_folder().
void Prompter::set_last_folders(const QMap<QString, QString>& folders)
{
    last_folders_.clear();
    for (const FileDialogKind kind : {FileDialogKind::local_media, FileDialogKind::stem_files,
                                      FileDialogKind::stems_folder, FileDialogKind::saved_audio,
                                      FileDialogKind::models_folder, FileDialogKind::mix_export}) {
        const QString folder = folders.value(key_of(kind));
        if (!folder.isEmpty())
            last_folders_.insert(key_of(kind), folder);
    }
}

QString Prompter::open_file(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir,
                            const QString& filter)
{
    const QString last = last_folder(kind);
    const QString path = prompts_->open_file(parent, title, last.isEmpty() ? dir : last, filter);
    // The folder holding the file is kept: /music/a/song.wav stores /music/a.
    if (!path.isEmpty())
        remember(kind, QFileInfo(path).path());
    return path;
}

QStringList Prompter::open_files(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir,
                                 const QString& filter)
{
    const QString last = last_folder(kind);
    const QStringList paths = prompts_->open_files(parent, title, last.isEmpty() ? dir : last, filter);
    // The first file stands for the whole choice, since one folder is kept per kind.
    if (!paths.isEmpty())
        remember(kind, QFileInfo(paths.first()).path());
    return paths;
}

QString Prompter::save_file(QWidget* parent, FileDialogKind kind, const QString& title, const QString& suggested,
                            const QString& filter)
{
    const QString last = last_folder(kind);
    // The remembered folder replaces that of `suggested`, but the file name stays: /out/mix.wav
    // with /exports remembered is proposed as /exports/mix.wav. With nothing remembered,
    // `suggested` goes through whole.
    const QString proposed = last.isEmpty() ? suggested : QDir(last).filePath(QFileInfo(suggested).fileName());
    const QString path = prompts_->save_file(parent, title, proposed, filter);
    if (!path.isEmpty())
        remember(kind, QFileInfo(path).path());
    return path;
}

QString Prompter::existing_dir(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir)
{
    const QString last = last_folder(kind);
    const QString folder = prompts_->existing_dir(parent, title, last.isEmpty() ? dir : last);
    // The answer is itself the folder to keep, so no parent is taken as with files.
    if (!folder.isEmpty())
        remember(kind, folder);
    return folder;
}

}  // namespace stemdesk
