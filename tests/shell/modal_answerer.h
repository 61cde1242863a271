// Answers the modal windows that the code under test opens: each new modal window seen gets the
// answer once, and its title and text are recorded. A window still open a few seconds later is
// closed and that is remembered, since a question closed that way reads as a refusal and a
// broken test would pass.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QEvent>
#include <QMessageBox>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>

namespace tandemir::testing {

class ModalAnswerer : public QObject {
 public:
  using Answer = std::function<void(QWidget* modal)>;

  struct Seen {
    QString class_name;
    QString title;
    QString text;  // a message box's text
    QMessageBox::StandardButtons buttons;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QStringList button_texts;  // without the shortcut marks
  };

  explicit ModalAnswerer(Answer answer, int watchdog_ms = 5000)
      : answer_(std::move(answer)), watchdog_ms_(watchdog_ms) {
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(10);
    qApp->installEventFilter(this);
  }
  ~ModalAnswerer() override { qApp->removeEventFilter(this); }

 protected:
  // Counts the dialogs shown, so that one dialog shown twice is answered twice.
  bool eventFilter(QObject* object, QEvent* event) override {
    if (event->type() == QEvent::Show && qobject_cast<QDialog*>(object) != nullptr) ++shows_;
    return false;
  }

 public:
  // An answer that clicks a message box's button `button`.
  static Answer Click(QMessageBox::StandardButton button) {
    return [button](QWidget* modal) {
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        if (QAbstractButton* b = box->button(button)) b->click();
      }
    };
  }

  const QList<Seen>& seen() const { return seen_; }
  bool watchdog_fired() const { return watchdog_fired_; }

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr) return;
    if (modal != current_ || shows_ != answered_shows_) {
      current_ = modal;
      answered_shows_ = shows_;
      open_since_.start();
      Seen seen;
      seen.class_name = QString::fromLatin1(modal->metaObject()->className());
      seen.title = modal->windowTitle();
      if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        seen.text = box->text();
        seen.buttons = box->standardButtons();
        seen.icon = box->icon();
        for (QAbstractButton* button : box->buttons()) {
          seen.button_texts << button->text().remove('&');
        }
      }
      seen_ << seen;
      if (answer_) answer_(modal);
      return;
    }
    if (open_since_.elapsed() > watchdog_ms_) {
      watchdog_fired_ = true;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    }
  }

  Answer answer_;
  int watchdog_ms_;
  QTimer timer_;
  QPointer<QWidget> current_;
  int shows_ = 0;
  int answered_shows_ = 0;
  QElapsedTimer open_since_;
  QList<Seen> seen_;
  bool watchdog_fired_ = false;
};

}  // namespace tandemir::testing
