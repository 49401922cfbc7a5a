#pragma once

#include <QString>
#include <QStringList>

#include <memory>

#include "jobs/job_types.h"

class QWidget;

namespace stemdesk {

// Every message box and file dialog of the window goes through this seam.
// The default shows the real Qt dialogs; tests install one that records what
// was shown and answers file dialogs without blocking.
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
};

// QMessageBox and QFileDialog.
class QtPrompts final : public Prompts {
public:
    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override;
    QString existing_dir(QWidget* parent, const QString& title, const QString& dir) override;
};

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

private:
    std::unique_ptr<Prompts> prompts_;
};

}  // namespace stemdesk
