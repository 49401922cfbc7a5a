#pragma once

#include <QString>
#include <QStringList>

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

}  // namespace stemdesk
