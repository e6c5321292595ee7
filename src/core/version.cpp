/*
 * Recognises and answers a version request, flushing stdout before its state decides the exit
 * code.
 */
#include "core/version.hpp"

#include <iostream>

namespace nk {

bool asks_for_version(int argc, char** argv) { return argc == 2 && std::string_view(argv[1]) == "--version"; }

int print_version(std::string_view program) {
  std::cout << program << ' ' << kVersion << std::endl;
  return std::cout ? 0 : 1;
}

}  // namespace nk
