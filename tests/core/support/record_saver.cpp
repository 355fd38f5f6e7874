// record_saver ROOT WRITER SEEN-FILE TAKEN SAVED-AT: an installation that saves
// and saves, through the workspace commands as the page calls them, until it
// is killed. First it takes the root's record of generation TAKEN (written at
// SAVED-AT) as its document (workspace_note_seen); then each save builds on the
// generation the one before was answered. Every answer is printed on a line of
// its own as soon as it comes ("noted G", "written G", or the reply), so that
// whoever kills it knows which answers the page would have had.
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
  if (argc != 6) {
    std::fprintf(stderr, "usage: record_saver ROOT WRITER SEEN-FILE TAKEN SAVED-AT\n");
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

  auto noted = call("workspace_note_seen", {{"root", root},
                                            {"writer", writer},
                                            {"generation", known},
                                            {"savedAt", std::strtoull(argv[5], nullptr, 10)}});
  if (!noted) {
    say("failed " + noted.error().text);
    return 1;
  }
  say("noted " + std::to_string(known));
  for (std::uint64_t seq = 1; seq < 100000; ++seq) {
    const Json doc = {{"projects", Json::array()}, {"save", seq}};
    auto reply = call("workspace_write", {{"root", root},
                                          {"doc", doc.dump()},
                                          {"writer", writer},
                                          {"base", known},
                                          {"seq", seq},
                                          {"keepPrevious", false},
                                          {"conflictFile", ""}});
    if (!reply || reply->at("state") != "written") {
      say(reply ? reply->dump() : "failed " + reply.error().text);
      return 1;
    }
    known = reply->at("generation").get<std::uint64_t>();
    say("written " + std::to_string(known));
  }
  return 0;
}
