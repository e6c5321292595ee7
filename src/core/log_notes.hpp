#pragma once
// Things worth a line in the diagnostics log that happen below the commands (a damaged state
// file set aside): noted here from any thread, written by the log after the command's own line.
#include <string>
#include <vector>

namespace nk {

void note_for_log(std::string text);
// The notes made since the last call, oldest first.
std::vector<std::string> take_log_notes();

}  // namespace nk
