// Archive names and the records of archived files:
// root / projectCode / tplCode / date / <projectCode>_<tplCode>_<date>_<nn>[_k][.ext]
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"

namespace pellum {

struct ArchivedFile {
  std::string name;        // archive name actually used, collision suffix included
  std::string orig_name;   // last component of the source path
  std::uint64_t size = 0;  // read just before the copy; 0 when it cannot be read
  std::string path;        // archive directory joined with name
  std::string sha256;      // of the bytes copied, 64 lower-case hex digits
};

Json to_json(const ArchivedFile& file);

// Running numbers have at least two digits and are never cut: 1 -> "01", 100 -> "100".
std::string running_number(std::uint64_t seq);

// The part after the last dot, fully lower-cased; empty when there is none
// (".bashrc" and "data." have none).
std::string extension_of(std::string_view file_name);

// collision 0 means no suffix; n > 0 appends "_n" before the extension.
std::string archive_name(std::string_view project_code, std::string_view tpl_code, std::string_view date,
                         std::uint64_t seq, std::string_view extension, std::uint64_t collision = 0);

// <home>/Documents/PellumLab, always absolute: USERPROFILE where it is an
// absolute path, else the user's home (HOME, else the account's); a failure
// when no home can be named as text (home_folder_as_text).
[[nodiscard]] Result<std::string> default_archive_root();

// The root a command works in: the default one for an empty text; a relative
// path is refused, so that nothing lands under the program's working folder.
[[nodiscard]] Result<std::string> archive_root_or_default(const std::string& root);

struct ArchiveBatch {
  std::string root;
  std::string project_code;
  std::string tpl_code;
  std::string date;
  std::uint32_t start_seq = 0;
  std::vector<std::string> paths;
};

}  // namespace pellum
