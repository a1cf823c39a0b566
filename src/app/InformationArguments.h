#pragma once

#include <optional>

namespace cotacao::app {

// The program reads no command line but --version and --help, answered on the terminal before
// any window is made (so they work without a display). The exit code when one of them was
// given, nullopt otherwise (other arguments are ignored, as always).
std::optional<int> answerInformationArguments(int argc, char **argv);

} // namespace cotacao::app
