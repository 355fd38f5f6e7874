// One command table, one dispatcher: a command is a function from converted
// arguments to a value or a failure text.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/result.h"
#include "core/bridge/host_services.h"

namespace pellum {

enum class ArgType { Text, U32, TextList, Custom };

struct ArgDecl {
  std::string key;
  ArgType type = ArgType::Text;
  // For ArgType::Custom: returns the mismatch reason for a value of the wrong shape.
  std::function<Result<void>(const Json&)> check = {};
  // An optional key may be left out (or be null); the handler then finds no such key.
  bool optional = false;
};

enum class RunsOn { MainThread, Task };

// Receives the arguments as an object holding exactly the declared keys, each
// already of its declared type.
using CommandHandler = std::function<Result<Json>(const Json& args, HostServices& host)>;

struct Command {
  std::string name;
  std::vector<ArgDecl> args;
  RunsOn runs_on = RunsOn::MainThread;
  CommandHandler run;
};

// Checks `args` against the command's declared arguments in order; the first
// missing (and not optional) or mistyped key gives the "invalid args …" failure text. The declared
// values are moved into the result, undeclared ones dropped: nothing is copied.
[[nodiscard]] Result<Json> convert_args(const Command& command, Json args);

class Dispatcher {
 public:
  using Reply = std::function<void(Result<Json>)>;
  // Runs a task off the main thread. The task calls its reply from that thread;
  // whoever supplies the reply moves it to where it must be delivered.
  using Spawn = std::function<void(std::function<void()>)>;

  Dispatcher(HostServices& host, Spawn spawn);

  // How this dispatcher starts tasks; code that starts work of its own beside
  // the commands takes the same one.
  [[nodiscard]] const Spawn& spawn() const { return spawn_; }

  void add(Command command);
  [[nodiscard]] bool has(std::string_view name) const;
  [[nodiscard]] std::vector<std::string> names() const;

  // The arguments `name` would run with, or the failure call() would reply
  // with; nothing runs.
  [[nodiscard]] Result<Json> convert(std::string_view name, Json args) const;

  // Main-thread commands reply before call() returns; task commands reply later.
  void call(std::string_view name, Json args, Reply reply);

 private:
  HostServices& host_;
  Spawn spawn_;
  std::map<std::string, Command, std::less<>> commands_;
};

struct ProgramState;

// Builds the program's command table over the state its commands share.
void register_all_commands(Dispatcher& dispatcher, ProgramState& state);

}  // namespace pellum
