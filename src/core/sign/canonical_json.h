// The canonical text of a JSON value, the bytes a signature is made over, so
// that any reader can make them again from the same value:
//   - no whitespace anywhere;
//   - an object's members sorted by their names' UTF-8 bytes (which is the
//     order of their code points), each name once;
//   - strings in UTF-8 as they are, escaping only `"`, `\` and the controls
//     below U+0020 (\b \f \n \r \t by name, the rest as \u00XX, lower case);
//   - integers in decimal; other numbers as the shortest decimal that reads
//     back as the same double (JavaScript's JSON.stringify writes the same
//     digits; exponents are written with a sign and at least two digits,
//     1e+21, 1e-07);
//   - true, false, null as they are.
#pragma once

#include <string>

#include "core/base/result.h"

namespace pellum {

// Fails (kind invalid) on a string that is not UTF-8.
[[nodiscard]] Result<std::string> canonical_json(const Json& value);

}  // namespace pellum
