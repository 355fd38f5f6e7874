/*
 * Registers four commands with the dispatcher, each marked for the main thread: one gives the
 * default root, two open the host's pickers and one copies files into the archive. No state is
 * kept here between calls, so a picked folder or file reaches the copy only as an argument.
 */
#include "core/archive_commands.h"

#include "core/archive.h"

namespace pellum {

void register_archive_commands(Dispatcher& dispatcher) {
  dispatcher.add({"default_root", {}, RunsOn::MainThread,
                  [](const Json&, HostServices&) -> Result<Json> { return Json(default_archive_root()); }});

  dispatcher.add({"pick_folder", {}, RunsOn::MainThread, [](const Json&, HostServices& host) -> Result<Json> {
                    auto folder = host.pick_folder("选择Pellum Lab 数据目录");
                    // An empty answer from the picker is sent as null and counts as success, so
                    // the caller has to test for it.
                    return folder ? Json(*folder) : Json(nullptr);
                  }});

  dispatcher.add({"pick_files", {}, RunsOn::MainThread, [](const Json&, HostServices& host) -> Result<Json> {
                    return Json(host.pick_files("选择要归档的实验数据"));
                  }});

  dispatcher.add({"copy_into_archive",
                  {{"root"}, {"projectCode"}, {"tplCode"}, {"date"}, {"startSeq", ArgType::U32}, {"paths", ArgType::TextList}},
                  RunsOn::MainThread,
                  [](const Json& args, HostServices&) -> Result<Json> {
                    // The values are passed by position, and the first four are all strings: two
                    // swapped by mistake would still compile.
                    ArchiveBatch batch{args.at("root").get<std::string>(),
                                       args.at("projectCode").get<std::string>(),
                                       args.at("tplCode").get<std::string>(),
                                       args.at("date").get<std::string>(),
                                       args.at("startSeq").get<std::uint32_t>(),
                                       args.at("paths").get<std::vector<std::string>>()};
                    auto copied = copy_into_archive(batch);
                    if (!copied) return std::unexpected(copied.error());
                    // Starts as an array so that an empty result is sent as [] and not as null.
                    Json out = Json::array();
                    for (const auto& file : *copied) out.push_back(to_json(file));
                    return out;
                  }});
}

}  // namespace pellum
