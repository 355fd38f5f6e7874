// A host for fuzz targets: every desktop service answers "nothing" and no
// command is ever run, only its arguments converted.
#pragma once

#include "core/bridge/host_services.h"

namespace pellum::fuzzing {

class NoHost : public HostServices {
 public:
  std::optional<std::string> pick_folder(const std::string&) override { return std::nullopt; }
  std::vector<std::string> pick_files(const std::string&) override { return {}; }
  std::optional<std::string> save_file(const SaveDialogRequest&) override { return std::nullopt; }
  Result<void> open_uri(const std::string&) override { return {}; }
  Result<void> reveal_in_file_manager(const std::string&) override { return {}; }
  Result<void> notify(const std::string&, const std::string&) override { return {}; }
  void eval_in_page(std::string) override {}
  void exit_program(int) override {}
};

}  // namespace pellum::fuzzing
