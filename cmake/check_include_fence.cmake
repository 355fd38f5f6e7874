# The include roots keep a lower layer from reaching a higher one, but a quoted
# include is looked up beside the including file before any root: from
# src/core/desktop, "../../shell/main_thread.h" finds the shell's header, and
# "core/../shell/main_thread.h" leaves core's root through the link it holds.
# So no file under the folders given may name a parent folder ("..") in an
# include, quoted or angled.
#
#   cmake -DROOTS=<folder>[|<folder>...] [-DSTAMP=<file>] -P check_include_fence.cmake
#
# Fails naming every such file and include; touches STAMP when there is none.
if(NOT ROOTS)
  message(FATAL_ERROR "ROOTS is not set")
endif()
string(REPLACE "|" ";" ROOTS "${ROOTS}")
set(escapes "")
foreach(root IN LISTS ROOTS)
  get_filename_component(root "${root}" ABSOLUTE)
  get_filename_component(above "${root}" DIRECTORY)
  file(GLOB_RECURSE files "${root}/*.h" "${root}/*.hpp" "${root}/*.c" "${root}/*.cpp" "${root}/*.in")
  foreach(file IN LISTS files)
    file(READ "${file}" text)
    # One include per match: the directive, its name, and nothing past the line.
    string(REGEX MATCHALL "#[ \t]*include[ \t]*[\"<][^\">\n]*[\">]" includes "${text}")
    foreach(include IN LISTS includes)
      string(REGEX REPLACE "^#[ \t]*include[ \t]*[\"<]([^\">\n]*)[\">]$" "\\1" name "${include}")
      if(name MATCHES "(^|/)\\.\\.(/|$)")
        file(RELATIVE_PATH shown "${above}" "${file}")
        string(APPEND escapes "\n  ${shown}: ${include}")
      endif()
    endforeach()
  endforeach()
endforeach()
if(escapes)
  message(FATAL_ERROR "an include names a parent folder, which reaches past the include root:${escapes}")
endif()
if(STAMP)
  file(TOUCH "${STAMP}")
endif()
