/*
 * Looks up a command by name, turns raw JSON arguments into the declared ones, and runs the
 * handler either at once or through the spawner. Both convert and call go through convert_args, so
 * a dry check and a real call fail with the same text. An unknown name, bad arguments and a
 * handler's exception all reach the caller as a failure reply. The command map has no lock, so
 * commands must be added before calls can overlap with that.
 */
#include "core/bridge/dispatcher.h"

#include <cmath>
#include <cstdint>
#include <memory>

namespace pellum {
namespace {

// A handler that throws (a library inside it, say) still answers with a text.
Result<Json> run_guarded(const CommandHandler& run, const Json& args, HostServices& host) {
  // An exception that left a std::thread's function would end the process, so a task's handler
  // must not let one out.
  try {
    return run(args, host);
  } catch (const std::exception& e) {
    return fail(std::string("内部错误：") + e.what());
  } catch (...) {
    return fail("内部错误");
  }
}

std::string describe(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return std::string("boolean `") + (value.get<bool>() ? "true" : "false") + "`";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "integer `" + value.dump() + "`";
    case Json::value_t::number_float: return "floating point `" + value.dump() + "`";
    case Json::value_t::string: return "string " + value.dump();
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

Result<void> check_type(const ArgDecl& arg, const Json& value) {
  switch (arg.type) {
    case ArgType::Text:
      if (value.is_string()) return {};
      return fail("invalid type: " + describe(value) + ", expected a string");
    case ArgType::U32: {
      if (value.is_number_unsigned() && value.get<std::uint64_t>() <= 0xFFFFFFFFull) return {};
      // Also takes a signed integer, the kind a Json built from a C++ int holds. An unsigned value
      // that failed above fails here too: 5000000000 is over the limit, and one from 2^63 up reads
      // as negative.
      if (value.is_number_integer() && value.get<std::int64_t>() >= 0 && value.get<std::int64_t>() <= 0xFFFFFFFFll)
        return {};
      if (value.is_number()) return fail("invalid value: " + describe(value) + ", expected u32");
      return fail("invalid type: " + describe(value) + ", expected u32");
    }
    case ArgType::TextList:
      if (!value.is_array()) return fail("invalid type: " + describe(value) + ", expected a sequence");
      for (const auto& item : value)
        if (!item.is_string()) return fail("invalid type: " + describe(item) + ", expected a string");
      return {};
    case ArgType::Custom: return arg.check ? arg.check(value) : Result<void>{};
  }
  return {};
}

}  // namespace

Result<Json> convert_args(const Command& command, Json args) {
  Json converted = Json::object();
  for (const auto& arg : command.args) {
    const std::string prefix = "invalid args `" + arg.key + "` for command `" + command.name + "`: ";
    // Arguments that are not an object count as having no keys, so a command without required keys
    // still runs.
    const auto found = args.is_object() ? args.find(arg.key) : args.end();
    // An explicit null counts as absent only for an optional key; a required one goes on to
    // check_type, which for Text answers "invalid type: null, expected a string".
    if (arg.optional && (found == args.end() || found->is_null())) continue;
    if (found == args.end())
      return fail(FailureKind::invalid, prefix + "command " + command.name + " missing required key " + arg.key);
    if (auto ok = check_type(arg, *found); !ok) return fail(FailureKind::invalid, prefix + ok.error().text);
    converted[arg.key] = std::move(*found);
  }
  return converted;
}

Dispatcher::Dispatcher(HostServices& host, Spawn spawn) : host_(host), spawn_(std::move(spawn)) {}

void Dispatcher::add(Command command) {
  std::string name = command.name;
  // A second command of the same name replaces the first.
  commands_.insert_or_assign(std::move(name), std::move(command));
}

bool Dispatcher::has(std::string_view name) const { return commands_.find(name) != commands_.end(); }

std::vector<std::string> Dispatcher::names() const {
  std::vector<std::string> out;
  for (const auto& [name, _] : commands_) out.push_back(name);
  return out;
}

namespace {
Failure unknown_command(std::string_view name) {
  return {FailureKind::invalid, "unknown command `" + std::string(name) + "`"};
}
}  // namespace

Result<Json> Dispatcher::convert(std::string_view name, Json args) const {
  auto it = commands_.find(name);
  if (it == commands_.end()) return fail(unknown_command(name));
  return convert_args(it->second, std::move(args));
}

void Dispatcher::call(std::string_view name, Json args, Reply reply) {
  auto it = commands_.find(name);
  if (it == commands_.end()) {
    reply(fail(unknown_command(name)));
    return;
  }
  const Command& command = it->second;
  auto converted = convert_args(command, std::move(args));
  if (!converted) {
    reply(std::unexpected(converted.error()));
    return;
  }
  if (command.runs_on == RunsOn::MainThread) {
    reply(run_guarded(command.run, *converted, host_));
    return;
  }
  auto shared_reply = std::make_shared<Reply>(std::move(reply));
  // The task holds its own copy of the handler and owns the arguments, so it needs neither the
  // table nor this dispatcher; the host is held by reference and must outlive it. Copies of the
  // task share one reply.
  spawn_([run = command.run, values = std::move(*converted), &host = host_, shared_reply]() {
    (*shared_reply)(run_guarded(run, values, host));
  });
}

}  // namespace pellum
