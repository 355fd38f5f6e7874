/*
 * Reports a fatal start-up error and ends the process, flushing stdio by hand because _exit skips
 * that.
 */
#include "shell/program.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace pellum {

void fatal_startup_error(std::string_view description) {
  std::cerr << "error while running Pellum Lab: " << description << std::endl;
  end_process(1);
}

void end_process(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

}  // namespace pellum
