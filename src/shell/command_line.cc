#include "shell/command_line.h"

#include <algorithm>
#include <iterator>
#include <string_view>

#include "base/ascii.h"

namespace tandemir::shell {
namespace {

// The options QApplication and its windowing systems read, named without their dashes: those
// followed by a value, one only ever joined to its value by "=", and the flags.
constexpr std::string_view kQtValueOptions[] = {
    "platform",    "platformpluginpath", "platformtheme", "plugin", "qwindowgeometry",
    "qwindowicon", "qwindowtitle",       "session",       "style",  "stylesheet",
    "display",     "geometry",           "title",         "icon",   "name",
    "visual",      "graphicssystem",
};
constexpr std::string_view kQtJoinedOnly[] = {"qmljsdebugger"};  // "-qmljsdebugger=port:N"
constexpr std::string_view kQtFlags[] = {
    "reverse", "widgetcount", "nograb", "dograb", "sync", "testability",
};

bool IsIn(std::string_view name, const auto& list) {
  return std::find(std::begin(list), std::end(list), name) != std::end(list);
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  for (const std::string& arg : args) {
    if (base::AsciiEqualNoCase(arg, "/auto")) {
      line.auto_run = true;
    } else {
      line.project_name = arg;
    }
  }
  return line;
}

std::vector<std::string> DropQtOptions(const std::vector<std::string>& args) {
  std::vector<std::string> rest;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string_view name = args[i];
    if (name.size() < 2 || name[0] != '-') {
      rest.push_back(args[i]);
      continue;
    }
    name.remove_prefix(name.starts_with("--") ? 2 : 1);
    const std::size_t equals = name.find('=');
    if (equals != std::string_view::npos) {
      const std::string_view option = name.substr(0, equals);
      if (!IsIn(option, kQtValueOptions) && !IsIn(option, kQtJoinedOnly)) rest.push_back(args[i]);
    } else if (IsIn(name, kQtValueOptions)) {
      ++i;  // its value, when there is one
    } else if (!IsIn(name, kQtFlags)) {
      rest.push_back(args[i]);
    }
  }
  return rest;
}

}  // namespace tandemir::shell
