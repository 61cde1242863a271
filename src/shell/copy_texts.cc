#include "shell/copy_texts.h"

#include <QLocale>
#include <QStringList>
#include <cmath>

namespace tandemir::shell {

QString SizeText(std::uint64_t bytes) {
  static const char* const kUnits[] = {"Б", "КБ", "МБ", "ГБ", "ТБ"};
  double value = static_cast<double>(bytes);
  std::size_t unit = 0;
  while (value >= 1024 && unit + 1 < std::size(kUnits)) {
    value /= 1024;
    ++unit;
  }
  // The decimal comma whatever the program's locale: the interface is Russian.
  const QString number =
      unit == 0 ? QString::number(bytes) : QString::number(value, 'f', 1).replace('.', ',');
  return number + ' ' + QString::fromUtf8(kUnits[unit]);
}

QString DurationText(double seconds) {
  const auto whole = static_cast<std::uint64_t>(std::llround(std::max(0.0, seconds)));
  if (whole < 60) return QString("%1 с").arg(whole);
  if (whole < 3600) return QString("%1 мин %2 с").arg(whole / 60).arg(whole % 60);
  return QString("%1 ч %2 мин").arg(whole / 3600).arg(whole % 3600 / 60);
}

QString PlanText(const engine::CopyPlan& plan) {
  QStringList parts;
  if (plan.rows_to_two > 0) {
    parts << QString("в Путь II: %1 (%2)").arg(plan.rows_to_two).arg(SizeText(plan.bytes_to_two));
  }
  if (plan.rows_to_one > 0) {
    parts << QString("в Путь I: %1 (%2)").arg(plan.rows_to_one).arg(SizeText(plan.bytes_to_one));
  }
  if (parts.isEmpty()) return {};
  return "Перепишется " + parts.join(", ");
}

QString CopyProgressText(const CopyFigures& figures) {
  QString text;
  const std::optional<double> rate = engine::Rate(figures.bytes, figures.seconds);
  if (figures.file) {
    text = QString("%1 из %2").arg(SizeText(figures.file->done), SizeText(figures.file->size));
    if (rate) text += QString(", %1/с").arg(SizeText(static_cast<std::uint64_t>(*rate)));
    text += "; ";
  }
  text += QString("всего %1%").arg(static_cast<int>(figures.share * 100));
  if (const std::optional<double> left = engine::SecondsLeft(figures.share, figures.seconds)) {
    text += QString(", осталось около %1").arg(DurationText(*left));
  }
  return text;
}

}  // namespace tandemir::shell
