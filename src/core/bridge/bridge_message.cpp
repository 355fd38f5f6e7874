/*
 * Turns the page's JSON text into a command with arguments, and a command's result back into JSON
 * text. The overload taking texts runs the plain reader first and adds the texts only to a message
 * that passed it. Refusals are returned as failures of kind invalid, and once the command is known
 * their text names it.
 */
#include "core/bridge/bridge_message.h"

namespace pellum {

std::string too_deep_text(std::string_view command, const std::vector<std::string>& deep_at) {
  // With the key "doc" and the command "save" this reads: invalid args `doc` for command `save`:
  // nested deeper than 64 levels. An empty list or an empty key leaves the key out.
  const std::string key = deep_at.empty() ? std::string() : deep_at.front();
  return "invalid args " + (key.empty() ? std::string() : "`" + key + "` ") + "for command `" + std::string(command) +
         "`: nested deeper than " + std::to_string(kMaxArgsDepth) + " levels";
}

Result<BridgeMessage> read_bridge_message(std::string_view text) {
  // The message object is one level above its arguments.
  JsonReading reading = read_json_bounded(text, kMaxArgsDepth + 1);
  Json& message = reading.value;
  if (!message.is_object()) return fail(FailureKind::invalid, "invalid message");
  auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return fail(FailureKind::invalid, "invalid message");
  BridgeMessage out{command->get<std::string>(), Json::object()};
  // Checked after the command has been found, because the refusal quotes it.
  if (reading.too_deep) {
    // Only "args" can hold anything deep enough; any other member is ignored
    // but refused all the same.
    std::vector<std::string> under_args;
    // Drops the leading "args" so that the key named is the argument itself.
    if (reading.deep_at.size() > 1 && reading.deep_at.front() == "args")
      under_args.assign(reading.deep_at.begin() + 1, reading.deep_at.end());
    return fail(FailureKind::invalid, too_deep_text(out.command, under_args));
  }
  // A null "args" counts as absent and keeps the empty object. Other types pass through here, so
  // an array can reach the caller.
  if (auto args = message.find("args"); args != message.end() && !args->is_null()) out.args = std::move(*args);
  return out;
}

Result<BridgeMessage> read_bridge_message(std::string_view text, std::vector<BridgeText> texts) {
  auto message = read_bridge_message(text);
  if (!message || texts.empty()) return message;
  const auto refuse = [&](const std::string& why) {
    return fail(FailureKind::invalid, "invalid args for command `" + message->command + "`: " + why);
  };
  if (texts.size() > kMaxBridgeTexts) return refuse("more than " + std::to_string(kMaxBridgeTexts) + " texts");
  // Adding by name needs an object; an array or a number as args is refused here, though it is
  // accepted when no texts come along.
  if (!message->args.is_object()) return refuse("texts need an argument object");
  for (auto& [name, value] : texts) {
    if (name.empty()) return refuse("a text without a name");
    // Earlier texts are already in args by now, so this one lookup catches a clash with a JSON
    // argument as well as a name repeated among the texts.
    if (message->args.contains(name)) return refuse("`" + name + "` given twice");
    message->args[name] = std::move(value);
  }
  return message;
}

std::string reply_text(const Result<Json>& result) {
  Json reply = Json::object();
  reply["ok"] = result.has_value();
  if (result) reply["value"] = *result;
  else {
    reply["error"] = result.error().text;
    reply["kind"] = failure_kind_name(result.error().kind);
  }
  // The -1 keeps the reply on one line, and false leaves non-ASCII characters unescaped. The
  // default error handler would throw on invalid UTF-8.
  return reply.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace pellum
