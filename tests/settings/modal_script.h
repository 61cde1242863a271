// Answers the modal windows that the code under test opens: each time a modal window is active,
// the next step of the script runs on it. A step runs from its own zero-time timer, so a modal
// window it opens (a message box from a click) is answered by the next step. Whatever is still
// open once the steps have run out is closed after a while, and that is remembered: a question
// closed that way would otherwise read as "No" and a broken test would pass.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

namespace tandemir::testing {

class ModalScript : public QObject {
 public:
  using Step = std::function<void(QWidget* modal)>;

  explicit ModalScript(int watchdog_ms = 3000) : watchdog_ms_(watchdog_ms) {
    connect(&timer_, &QTimer::timeout, this, [this] { Tick(); });
    timer_.start(10);
  }

  ModalScript& Then(Step step) {
    steps_.push_back(std::move(step));
    return *this;
  }

  // A step that answers a message box with `button`, and records its text in texts().
  ModalScript& AnswerBox(QMessageBox::StandardButton button) {
    return Then([this, button](QWidget* modal) {
      auto* box = qobject_cast<QMessageBox*>(modal);
      if (box == nullptr) {
        Fail("expected a message box, found " + modal->objectName());
        return;
      }
      texts_ << box->text();
      titles_ << box->windowTitle();
      if (QAbstractButton* answer = box->button(button)) {
        answer->click();
      } else {
        Fail("the message box has no such button: " + box->text());
      }
    });
  }

  bool watchdog_fired() const { return watchdog_fired_; }
  int steps_left() const { return static_cast<int>(steps_.size()) + (pending_ ? 1 : 0); }
  const QStringList& failures() const { return failures_; }
  const QStringList& texts() const { return texts_; }
  const QStringList& titles() const { return titles_; }
  void Fail(const QString& what) { failures_ << what; }
  // True when every step ran, nothing failed and the watchdog never had to close a window.
  bool Clean() const { return steps_left() == 0 && failures_.isEmpty() && !watchdog_fired_; }
  QString Report() const {
    return QString("steps left %1, watchdog %2, failures: %3")
        .arg(steps_left())
        .arg(watchdog_fired_ ? "fired" : "quiet")
        .arg(failures_.join("; "));
  }

 private:
  void Tick() {
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr || pending_) {
      left_open_.invalidate();
      return;
    }
    if (steps_.empty()) {
      if (!left_open_.isValid()) {
        left_open_.start();
      } else if (left_open_.elapsed() > watchdog_ms_) {
        watchdog_fired_ = true;
        CloseAll();
      }
      return;
    }
    left_open_.invalidate();
    Step step = std::move(steps_.front());
    steps_.pop_front();
    pending_ = true;
    QPointer<QWidget> target(modal);
    QTimer::singleShot(0, this, [this, step = std::move(step), target] {
      pending_ = false;
      if (target) {
        step(target);
      } else {
        Fail("the modal window closed before its step ran");
      }
    });
  }

  static void CloseAll() {
    for (int i = 0; i < 10; ++i) {
      QWidget* modal = QApplication::activeModalWidget();
      if (modal == nullptr) return;
      if (auto* dialog = qobject_cast<QDialog*>(modal)) {
        dialog->reject();
      } else {
        modal->close();
      }
    }
  }

  QTimer timer_;
  std::deque<Step> steps_;
  bool pending_ = false;
  int watchdog_ms_;
  QElapsedTimer left_open_;
  bool watchdog_fired_ = false;
  QStringList failures_;
  QStringList texts_;
  QStringList titles_;
};

// The named child of `root`, or null.
template <typename T>
T* Child(QWidget* root, const char* name) {
  return root->findChild<T*>(QString::fromLatin1(name));
}

}  // namespace tandemir::testing
