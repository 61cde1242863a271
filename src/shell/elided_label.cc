#include "shell/elided_label.h"

#include <QHelpEvent>
#include <QPainter>
#include <QStyle>
#include <QToolTip>

namespace tandemir::shell {

QString ElidedLabel::ShownText() const {
  return fontMetrics().elidedText(text(), Qt::ElideRight, contentsRect().width());
}

QSize ElidedLabel::minimumSizeHint() const {
  // Any width: the text is cut to what the window gives.
  return {0, QLabel::minimumSizeHint().height()};
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  style()->drawItemText(&painter, contentsRect(), alignment() | Qt::TextSingleLine, palette(),
                        isEnabled(), ShownText(), foregroundRole());
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && ShownText() != text()) {
    const QString details = toolTip();
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(),
                       details.isEmpty() ? text() : text() + '\n' + details, this);
    return true;
  }
  return QLabel::event(event);
}

}  // namespace tandemir::shell
