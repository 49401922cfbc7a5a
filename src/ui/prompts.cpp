#include "ui/prompts.h"

#include <QFileDialog>
#include <QMessageBox>

namespace stemdesk {

void QtPrompts::message(QWidget* parent, Kind kind, const QString& title, const QString& text)
{
    switch (kind) {
    case Kind::Information:
        QMessageBox::information(parent, title, text);
        break;
    case Kind::Warning:
        QMessageBox::warning(parent, title, text);
        break;
    case Kind::Critical:
        QMessageBox::critical(parent, title, text);
        break;
    }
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

Prompter::Prompter() : prompts_(std::make_unique<QtPrompts>()) {}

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

}  // namespace stemdesk
