// record_saver ROOT WRITER SEEN-FILE TAKEN SAVED-AT [parts]: an installation that saves
// and saves, through the workspace commands as the page calls them, until it
// is killed. First it takes the root's record of generation TAKEN (written at
// SAVED-AT) as its document (workspace_note_seen); then each save builds on the
// generation the one before was answered. Every answer is printed on a line of
// its own as soon as it comes ("noted G", "written G", or the reply), so that
// whoever kills it knows which answers the page would have had.
//
// With "parts" it saves as the page does, by parts: first a whole document of
// three projects of twenty experiments, then each save changes one experiment
// (and every seventh its project's shell) and the index, which names in
// "marks" the save that last changed each part.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "core/bridge/dispatcher.h"
#include "core/workspace/workspace_commands.h"
#include "core/workspace/workspace_writer.h"
#include "fake_host.h"

int main(int argc, char** argv) {
  using pellum::Json;
  if (argc != 6 && !(argc == 7 && std::string(argv[6]) == "parts")) {
    std::fprintf(stderr, "usage: record_saver ROOT WRITER SEEN-FILE TAKEN SAVED-AT [parts]\n");
    return 2;
  }
  const std::string root = argv[1];
  const std::string writer = argv[2];
  std::uint64_t known = std::strtoull(argv[4], nullptr, 10);
  pellum::testing::FakeHost host;
  pellum::WorkspaceWriters writers;
  pellum::Dispatcher dispatcher(host, [](std::function<void()> task) { task(); });
  pellum::register_workspace_commands(dispatcher, writers, argv[3]);
  auto call = [&](const std::string& name, Json args) {
    pellum::Result<Json> answer = pellum::fail("no reply");
    dispatcher.call(name, std::move(args), [&](pellum::Result<Json> r) { answer = std::move(r); });
    return answer;
  };
  auto say = [](const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
  };

  auto noted = call(
      "workspace_note_seen",
      {{"root", root}, {"writer", writer}, {"generation", known}, {"savedAt", std::strtoull(argv[5], nullptr, 10)}});
  if (!noted) {
    say("failed " + noted.error().text);
    return 1;
  }
  say("noted " + std::to_string(known));
  const bool by_parts = argc == 7;
  constexpr int kProjects = 3;
  constexpr int kExperiments = 20;
  Json index = {{"projects", Json::array()}, {"marks", Json::object()}};
  auto exp_key = [](int p, int e) { return "e:" + std::to_string(p) + ":" + std::to_string(e); };
  auto shell = [&](int p, std::uint64_t seq) {
    Json out = {{"id", "p" + std::to_string(p)}, {"save", seq}, {"experiments", Json::array()}};
    for (int e = 0; e < kExperiments; ++e) out["experiments"].push_back({{"$part", exp_key(p, e)}});
    return out;
  };
  auto experiment = [&](int p, int e, std::uint64_t seq) {
    Json files = Json::array();
    for (int f = 0; f < 30; ++f)
      files.push_back({{"id", "f" + std::to_string(f)}, {"name", "plate_" + std::to_string(f) + ".tif"}});
    return Json{{"id", "e" + std::to_string(e)}, {"save", seq}, {"files", std::move(files)}};
  };
  for (std::uint64_t seq = 1; seq < 100000; ++seq) {
    Json args = {{"root", root}, {"writer", writer},      {"base", known},
                 {"seq", seq},   {"keepPrevious", false}, {"conflictFile", ""}};
    std::string command = "workspace_write";
    if (!by_parts) {
      args["doc"] = Json{{"projects", Json::array()}, {"save", seq}}.dump();
    } else {
      Json parts = Json::object();
      if (seq == 1) {
        for (int p = 0; p < kProjects; ++p) {
          const std::string key = "p:" + std::to_string(p);
          index["projects"].push_back({{"$part", key}});
          parts[key] = shell(p, seq);
          index["marks"][key] = seq;
          for (int e = 0; e < kExperiments; ++e) {
            parts[exp_key(p, e)] = experiment(p, e, seq);
            index["marks"][exp_key(p, e)] = seq;
          }
        }
      } else {
        const int p = static_cast<int>(seq % kProjects);
        const int e = static_cast<int>((seq / kProjects) % kExperiments);
        parts[exp_key(p, e)] = experiment(p, e, seq);
        index["marks"][exp_key(p, e)] = seq;
        if (seq % 7 == 0) {
          parts["p:" + std::to_string(p)] = shell(p, seq);
          index["marks"]["p:" + std::to_string(p)] = seq;
        }
      }
      index["save"] = seq;
      command = "workspace_write_parts";
      args["parts"] = Json{{"index", index}, {"parts", std::move(parts)}}.dump();
      args["after"] = seq - 1;
      args["staged"] = "";
      args["pieces"] = 0;
    }
    auto reply = call(command, std::move(args));
    if (!reply || reply->at("state") != "written") {
      say(reply ? reply->dump() : "failed " + reply.error().text);
      return 1;
    }
    known = reply->at("generation").get<std::uint64_t>();
    say("written " + std::to_string(known));
  }
  return 0;
}
