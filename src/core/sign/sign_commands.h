#pragma once

#include "core/bridge/dispatcher.h"

namespace pellum {

// signing_identity, sign_experiment, verify_signatures: the user's signing
// key (signing_key.h) and signatures on experiments (signed_record.h), each a
// task, since a key is opened through scrypt and files are hashed.
void register_sign_commands(Dispatcher& dispatcher);

}  // namespace pellum
