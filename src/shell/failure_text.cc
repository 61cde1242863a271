#include "shell/failure_text.h"

#include <utility>

#include "platform/error_text.h"

namespace tandemir::shell {
namespace {

// Every step the engine, the platform's copy and the session record, in the words of the
// window's other texts (Путь I, Путь II, проверка).
constexpr std::pair<std::string_view, const char*> kSteps[] = {
    {"open the source", "открыть исходный файл"},
    {"read the source", "прочитать исходный файл"},
    {"read the source unchanged", "прочитать исходный файл без изменений во время переписи"},
    {"compare the source with the check", "сверить исходный файл с проверкой"},
    {"find the source's root as the scan found it",
     "найти исходную директорию записи такой, какой её нашёл просмотр"},
    {"find the target's root as the scan found it",
     "найти директорию назначения записи такой, какой её нашёл просмотр"},
    {"open the target folder", "открыть папку назначения"},
    {"create the temporary file", "создать временный файл"},
    {"copy the data", "скопировать данные"},
    {"set the permissions", "установить права доступа"},
    {"keep the target's owner", "сохранить владельца файла назначения"},
    {"set the modification time", "установить время изменения"},
    {"write the data to disk", "записать данные на диск"},
    {"flush the folder", "записать папку на диск"},
    {"show the copy", "показать копию под именем файла"},
    {"rename the temporary file", "переименовать временный файл"},
    {"read the target", "прочитать файл назначения"},
    {"compare the target with the check", "сверить файл назначения с проверкой"},
    {"replace the target", "заменить файл назначения"},
    {"rename the target aside", "переименовать файл назначения, чтобы заменить его"},
    {"put the changed target back", "вернуть изменённый файл назначения на место"},
    {"look at the file", "прочитать сведения о файле"},
    {"the entry's Path I root is not an absolute path", "Путь I записи не абсолютный"},
    {"the entry's Path I root does not exist", "Путь I записи не существует"},
    {"the entry's Path II root is not an absolute path", "Путь II записи не абсолютный"},
    {"the entry's Path II root does not exist", "Путь II записи не существует"},
};

}  // namespace

QString StepText(std::string_view step) {
  for (const auto& [english, russian] : kSteps) {
    if (english == step) return QString::fromUtf8(russian);
  }
  return QString::fromUtf8(step.data(), static_cast<qsizetype>(step.size()));
}

QString ErrorText(int error) { return QString::fromStdString(platform::LocalizedErrorText(error)); }

QString FailureText(const engine::RowFailure& failure) {
  QString text = StepText(failure.step);
  if (failure.error != 0) text += ": " + ErrorText(failure.error);
  return text;
}

}  // namespace tandemir::shell
