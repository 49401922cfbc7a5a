#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

#include <memory>

#include "core/job_types.h"

class QMessageBox;
class QWidget;

namespace stemdesk {

// Every message box and file dialog of the window goes through this seam,
// and so does showing a folder in the system's file manager. The default
// shows the real Qt dialogs; tests install one that records what was shown
// and answers file dialogs without blocking (and opens nothing).
class Prompts {
public:
    enum class Kind { Information, Warning, Critical };

    virtual ~Prompts() = default;

    virtual void message(QWidget* parent, Kind kind, const QString& title, const QString& text) = 0;
    // Each answers an empty text (or list) when the user cancels.
    virtual QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) = 0;
    virtual QStringList open_files(QWidget* parent, const QString& title, const QString& dir,
                                   const QString& filter) = 0;
    virtual QString save_file(QWidget* parent, const QString& title, const QString& suggested,
                              const QString& filter) = 0;
    virtual QString existing_dir(QWidget* parent, const QString& title, const QString& dir) = 0;
    // Shows `folder` in the file manager; false when the system could not.
    virtual bool show_folder(const QString& folder) = 0;
    // A question with the answers `buttons` (the first is the default): the
    // index of the one chosen, -1 when the box was closed without one.
    virtual int ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) = 0;
};

// QMessageBox, QFileDialog and QDesktopServices.
class QtPrompts final : public Prompts {
public:
    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override;
    QString existing_dir(QWidget* parent, const QString& title, const QString& dir) override;
    bool show_folder(const QString& folder) override;
    int ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override;

    // The box message() shows, not yet shown.
    static std::unique_ptr<QMessageBox> make_message_box(QWidget* parent, Kind kind, const QString& title,
                                                         const QString& text);
};

// The width a message box needs so that a window manager shows its whole
// title: the title in a bold application font, and room for the title
// bar's icon and buttons. Qt sizes a box by its text and buttons alone, so
// a short text under a title like "No File" made a box narrow enough to
// have its title elided.
int message_box_width_for_title(const QString& title);

// The file dialogs that remember the folder they were last used in, each
// its own.
enum class FileDialogKind { local_media, stem_files, stems_folder, saved_audio, models_folder, mix_export };

// The window's one seam for message boxes and file dialogs, shared by the
// dialog and its panels. Shows the real Qt dialogs until another Prompts is
// installed (tests record and answer instead). Window's thread only.
class Prompter {
public:
    Prompter();

    Prompts& prompts() const { return *prompts_; }
    void set_prompts(std::unique_ptr<Prompts> prompts);

    void inform(QWidget* parent, const QString& title, const QString& text) const;
    void warn(QWidget* parent, const QString& title, const QString& text) const;
    void critical(QWidget* parent, const QString& title, const QString& text) const;
    // A job's message, in the box of its kind.
    void show(QWidget* parent, const JobNotice& notice) const;

    // File dialogs of a kind: they open in the folder last used for that
    // kind while it exists, else in `dir` (a save dialog proposes
    // `suggested` in that folder), and remember the folder of the answer.
    QString open_file(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir,
                      const QString& filter);
    QStringList open_files(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir,
                           const QString& filter);
    QString save_file(QWidget* parent, FileDialogKind kind, const QString& title, const QString& suggested,
                      const QString& filter);
    QString existing_dir(QWidget* parent, FileDialogKind kind, const QString& title, const QString& dir);

    // The folders remembered, by the kind's key ("local_media",
    // "stem_files", "stems_folder", "saved_audio", "models_folder", "mix_export"): what the window's
    // settings keep between runs. Unknown keys are ignored.
    QMap<QString, QString> last_folders() const;
    void set_last_folders(const QMap<QString, QString>& folders);
    static QString key_of(FileDialogKind kind);

private:
    QString last_folder(FileDialogKind kind) const;
    void remember(FileDialogKind kind, const QString& folder);

    std::unique_ptr<Prompts> prompts_;
    QMap<QString, QString> last_folders_;
};

// Hands every call on to the prompts a Prompter has at the time: another
// window of the program (the mixer) shows its boxes as the main window
// does. The Prompter must outlive it.
class ForwardedPrompts final : public Prompts {
public:
    explicit ForwardedPrompts(const Prompter& to) : to_(to) {}

    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override
    {
        to_.prompts().message(parent, kind, title, text);
    }
    QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override
    {
        return to_.prompts().open_file(parent, title, dir, filter);
    }
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override
    {
        return to_.prompts().open_files(parent, title, dir, filter);
    }
    QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override
    {
        return to_.prompts().save_file(parent, title, suggested, filter);
    }
    QString existing_dir(QWidget* parent, const QString& title, const QString& dir) override
    {
        return to_.prompts().existing_dir(parent, title, dir);
    }
    bool show_folder(const QString& folder) override { return to_.prompts().show_folder(folder); }
    int ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override
    {
        return to_.prompts().ask(parent, title, text, buttons);
    }

private:
    const Prompter& to_;
};

}  // namespace stemdesk
