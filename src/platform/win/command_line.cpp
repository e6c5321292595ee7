#include "platform/win/command_line.hpp"

namespace nk::platform::win {

void append_argument(std::wstring& out, const std::wstring& argument, Quote quote) {
  if (!out.empty()) out += L' ';
  const bool needs_quotes = quote == Quote::Always || argument.empty() ||
                            argument.find_first_of(L" \t\n\v\"") != std::wstring::npos;
  if (!needs_quotes) {
    out += argument;
    return;
  }
  out += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : argument) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    if (c == L'"') {
      // Backslashes before a quote are literal only when doubled; the quote itself escaped.
      out.append(backslashes * 2 + 1, L'\\');
    } else {
      out.append(backslashes, L'\\');
    }
    backslashes = 0;
    out += c;
  }
  // Backslashes before the closing quote must not escape it.
  out.append(backslashes * 2, L'\\');
  out += L'"';
}

std::wstring command_line(const std::vector<std::wstring>& arguments) {
  std::wstring out;
  for (const auto& argument : arguments) append_argument(out, argument);
  return out;
}

}  // namespace nk::platform::win
