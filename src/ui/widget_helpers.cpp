#include "ui/widget_helpers.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionFrame>

#include <algorithm>
#include <cmath>

namespace stemdesk {

namespace {

// QLineEdit keeps this many pixels free on each side of its text.
constexpr int LINE_EDIT_SIDE_MARGIN = 2;

// Watches one field and sets its fixed width to the larger of the width it
// was given and the width its placeholder needs.
class PlaceholderFit final : public QObject {
public:
    explicit PlaceholderFit(QLineEdit* edit) : QObject(edit), edit_(edit), base_width_(edit->maximumWidth()) {}

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == edit_ && (event->type() == QEvent::Polish || event->type() == QEvent::StyleChange
                                 || event->type() == QEvent::FontChange))
            fit();
        return false;
    }

    void fit()
    {
        // Rounded up: the field elides a text a fraction of a pixel too wide.
        const int needed =
            static_cast<int>(std::ceil(QFontMetricsF(edit_->font()).horizontalAdvance(edit_->placeholderText()))) + 1;
        const int missing = needed - line_edit_text_room(edit_, base_width_);
        const int width = base_width_ + std::max(0, missing);
        if (edit_->maximumWidth() != width || edit_->minimumWidth() != width)
            edit_->setFixedWidth(width);
    }

private:
    QLineEdit* edit_;
    int base_width_;
};

}  // namespace

QPushButton* make_button(const QString& text, int min_width, bool enabled, const QString& tip)
{
    auto* b = new QPushButton(text);
    b->setMinimumWidth(min_width);
    b->setEnabled(enabled);
    b->setAutoDefault(false);
    if (!tip.isEmpty())
        b->setToolTip(tip);
    return b;
}

QProgressBar* make_progress_bar(const QString& first_text, const QString& tip, const QString& accessible_name)
{
    auto* bar = new QProgressBar;
    bar->setRange(0, 100);
    bar->setValue(0);  // a bar without a value shows no text
    bar->setFormat(first_text);
    bar->setMinimumHeight(26);
    bar->setToolTip(tip);
    bar->setAccessibleName(accessible_name);
    return bar;
}

int line_edit_text_room(const QLineEdit* edit, int width)
{
    // As QLineEdit lays out its own text (initStyleOption is not public).
    QStyleOptionFrame opt;
    opt.initFrom(edit);
    opt.rect = QRect(0, 0, width, edit->height());
    opt.lineWidth = edit->hasFrame() ? edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &opt, edit) : 0;
    opt.midLineWidth = 0;
    opt.state |= QStyle::State_Sunken;
    opt.features = QStyleOptionFrame::None;
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &opt, edit);
    const QMargins margins = edit->textMargins();
    return contents.width() - margins.left() - margins.right() - 2 * LINE_EDIT_SIDE_MARGIN;
}

void keep_placeholder_whole(QLineEdit* edit)
{
    auto* fit = new PlaceholderFit(edit);
    edit->installEventFilter(fit);
    if (edit->testAttribute(Qt::WA_WState_Polished))
        fit->fit();
}

}  // namespace stemdesk
