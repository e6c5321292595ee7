#pragma once
// One command line from an argument vector, in the form the C runtime's parser
// (CommandLineToArgvW) splits back into exactly the same arguments.
#include <string>
#include <vector>

namespace nk::platform::win {

enum class Quote { WhenNeeded, Always };

// Appends `argument`, quoted when it holds spaces, tabs or quotes (or always), with the
// backslashes before a quote doubled so that no argument can run into the next one.
void append_argument(std::wstring& command_line, const std::wstring& argument, Quote quote = Quote::WhenNeeded);

std::wstring command_line(const std::vector<std::wstring>& arguments);

}  // namespace nk::platform::win
