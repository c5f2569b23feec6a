#pragma once
// The Windows command-line quoting rule, the one that CommandLineToArgvW reverses. Pure text
// functions, the same on every build, so that they are tested everywhere; the Win32 platform
// uses them to build the command line of every process it starts and the parameters of an
// elevated start.

#include <string>
#include <string_view>
#include <vector>

namespace ardev {

// One argument, quoted so that CommandLineToArgvW gives it back unchanged:
// - an empty argument becomes two double quotes;
// - an argument without space, tab or double quote is passed unchanged (backslashes included);
// - an argument holding a space or a tab is enclosed in double quotes;
// - a double quote is preceded by a backslash, and the backslashes right before it are doubled;
// - in an enclosed argument, the backslashes at its end are doubled.
std::string citerArgument(std::string_view argument);

// The quoted arguments joined with single spaces ("" for no argument).
std::string joindreArguments(const std::vector<std::string>& arguments);

}  // namespace ardev
