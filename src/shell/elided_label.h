// A one-line label that cuts its text at the right with "…" instead of widening the window, and
// then shows the whole text above its tooltip.
#pragma once

#include <QLabel>

namespace tandemir::shell {

class ElidedLabel : public QLabel {
  Q_OBJECT

 public:
  using QLabel::QLabel;

  // The text as painted: text() itself, or its start and "…" when it does not fit.
  QString ShownText() const;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool event(QEvent* event) override;
};

}  // namespace tandemir::shell
