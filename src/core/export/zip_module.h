// libzip is reached through a module of its own (pellum-zip.so): libzip links
// libcrypto, whose relocated tables would otherwise stay in the window's
// process from its start, though only writing or reading an .eln file needs
// them. The module hands over libzip's own functions; eln_zip.cpp opens it on
// the first archive and calls through this table.
#pragma once

#include <zip.h>

#include <cstddef>

#include "core/base/result.h"

namespace pellum {

// `size` and `interface` are checked before anything is called: a module left
// from another build is refused instead of called with other layouts.
struct ZipModule {
  std::size_t size;
  unsigned interface;
  decltype(&::zip_close) close;
  decltype(&::zip_discard) discard;
  decltype(&::zip_error_fini) error_fini;
  decltype(&::zip_error_init) error_init;
  decltype(&::zip_error_init_with_code) error_init_with_code;
  decltype(&::zip_error_set) error_set;
  decltype(&::zip_error_strerror) error_strerror;
  decltype(&::zip_error_to_data) error_to_data;
  decltype(&::zip_fclose) fclose;
  decltype(&::zip_file_add) file_add;
  decltype(&::zip_file_get_error) file_get_error;
  decltype(&::zip_file_get_external_attributes) file_get_external_attributes;
  decltype(&::zip_fopen_index) fopen_index;
  decltype(&::zip_fread) fread;
  decltype(&::zip_get_error) get_error;
  decltype(&::zip_get_num_entries) get_num_entries;
  decltype(&::zip_open) open;
  decltype(&::zip_open_from_source) open_from_source;
  decltype(&::zip_set_file_compression) set_file_compression;
  decltype(&::zip_source_free) source_free;
  decltype(&::zip_source_function) source_function;
  decltype(&::zip_source_function_create) source_function_create;
  decltype(&::zip_source_make_command_bitmap) source_make_command_bitmap;
  decltype(&::zip_stat_index) stat_index;
  decltype(&::zip_stat_init) stat_init;
};

// Raised whenever the table changes.
inline constexpr unsigned kZipModuleInterface = 1;
inline constexpr char kZipModuleEntry[] = "pellum_zip_module";

// The module's table, opened on the first call (several threads may ask at
// once); a failure is kept and given to every later caller.
[[nodiscard]] const Result<const ZipModule*>& zip_module();

}  // namespace pellum
