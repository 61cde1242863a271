// Why a file was not copied or not read, as the window says it: the step in Russian and the
// system's message in the user's language. The console says the same in English
// (LogList::FailureText).
#pragma once

#include <QString>
#include <string_view>

#include "engine/log_list.h"

namespace tandemir::shell {

// The Russian for a step the copy run, the check or the session records ("open the source" is
// "открыть исходный файл"); a step it does not know is shown as it stands.
QString StepText(std::string_view step);
// The system's message for errno value `error` in the user's language; "" for 0.
QString ErrorText(int error);
// "step: message", or the step alone when the failure has no system error.
QString FailureText(const engine::RowFailure& failure);

}  // namespace tandemir::shell
