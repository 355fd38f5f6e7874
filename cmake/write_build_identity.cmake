# Writes build_identity.h under OUT (OUT/core/desktop/build_identity.h) from
# Identity.cmake, for builds that do not go through CMakeLists.txt (the
# benchmark scripts):
#   cmake -DOUT=/tmp/include -P cmake/write_build_identity.cmake
if(NOT OUT)
  message(FATAL_ERROR "usage: cmake -DOUT=DIR -P write_build_identity.cmake")
endif()
get_filename_component(source_dir "${CMAKE_CURRENT_LIST_DIR}/.." ABSOLUTE)
include("${CMAKE_CURRENT_LIST_DIR}/Identity.cmake")
set(PROJECT_VERSION "${PELLUM_VERSION}")
configure_file("${source_dir}/src/core/desktop/build_identity.h.in" "${OUT}/core/desktop/build_identity.h" @ONLY)
