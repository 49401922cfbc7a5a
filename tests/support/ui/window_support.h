#pragma once

// Test fixtures for the window: recorded message boxes and file dialogs,
// the offscreen screens, and the window's own start-up.

#include <QApplication>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

#include "support/test_support.h"
#include "ui/prompts.h"

namespace stemdesk::test {

// Records every message box and answers file dialogs from queues, so that a
// test never blocks on a modal window.
class RecordingPrompts final : public Prompts {
public:
    struct Shown {
        QWidget* parent;
        Kind kind;
        QString title;
        QString text;
    };
    struct Asked {
        QString what;  // "open_file", "open_files", "save_file", "existing_dir", "show_folder", "ask"
        QString title;
        QString dir_or_name;
        QString filter;
    };

    // Shared state survives the dialog taking ownership of the seam.
    struct Log {
        QList<Shown> shown;
        QList<Asked> asked;
        std::deque<QString> file_answers;  // open_file, save_file, existing_dir
        std::deque<QStringList> files_answers;  // open_files
        std::deque<int> ask_answers;  // ask; the first button when none is queued
        bool folder_shown = true;  // what show_folder answers
        QStringList titles() const;
    };

    explicit RecordingPrompts(Log* log) : log_(log) {}

    void message(QWidget* parent, Kind kind, const QString& title, const QString& text) override;
    QString open_file(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QStringList open_files(QWidget* parent, const QString& title, const QString& dir, const QString& filter) override;
    QString save_file(QWidget* parent, const QString& title, const QString& suggested, const QString& filter) override;
    QString existing_dir(QWidget* parent, const QString& title, const QString& dir) override;
    // Records the folder (as dir_or_name) and opens nothing.
    bool show_folder(const QString& folder) override;
    // Records the question (its text as dir_or_name, the buttons joined by
    // "|" as filter) and answers from the queue.
    int ask(QWidget* parent, const QString& title, const QString& text, const QStringList& buttons) override;

private:
    QString next_file_answer();
    Log* log_;
};

// Loads the theme collection and computes the capability flags once, as
// the app does at start.
void init_system_for_tests();

// Before the application object exists: the offscreen platform with the
// screens of `screens_json` (the offscreen platform's configuration: an
// object with an array "screens" of name, x, y, width, height, logicalDpi,
// dpr), written into `dir`, which must outlive the application.
void use_offscreen_screens(const QTemporaryDir& dir, const QByteArray& screens_json);

// A test's main() on such screens: runs the test class `Test`.
template <class Test>
int exec_on_screens(int argc, char** argv, const QByteArray& screens_json)
{
    QTemporaryDir config_dir;
    use_offscreen_screens(config_dir, screens_json);
    QApplication app(argc, argv);
    Test test;
    return QTest::qExec(&test, argc, argv);
}

}  // namespace stemdesk::test
