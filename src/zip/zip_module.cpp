// The zip module: libzip's functions as a table, so that the program maps
// libzip (and libcrypto, which it links) only when an archive is first used.
#include "core/export/zip_module.h"

namespace pellum {
namespace {

constexpr ZipModule kModule{
    sizeof(ZipModule),
    kZipModuleInterface,
    &::zip_close,
    &::zip_discard,
    &::zip_error_fini,
    &::zip_error_init,
    &::zip_error_init_with_code,
    &::zip_error_set,
    &::zip_error_strerror,
    &::zip_error_to_data,
    &::zip_fclose,
    &::zip_file_add,
    &::zip_file_get_error,
    &::zip_file_get_external_attributes,
    &::zip_fopen_index,
    &::zip_fread,
    &::zip_get_error,
    &::zip_get_num_entries,
    &::zip_open,
    &::zip_open_from_source,
    &::zip_set_file_compression,
    &::zip_source_free,
    &::zip_source_function,
    &::zip_source_function_create,
    &::zip_source_make_command_bitmap,
    &::zip_stat_index,
    &::zip_stat_init,
};

}  // namespace
}  // namespace pellum

extern "C" __attribute__((visibility("default"))) const pellum::ZipModule* pellum_zip_module() {
  return &pellum::kModule;
}
