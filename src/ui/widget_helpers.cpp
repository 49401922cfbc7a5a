#include "ui/widget_helpers.h"

#include <QPushButton>

namespace stemdesk {

QPushButton* make_button(const QString& text, int min_width, bool enabled)
{
    auto* b = new QPushButton(text);
    b->setMinimumWidth(min_width);
    b->setEnabled(enabled);
    return b;
}

}  // namespace stemdesk
