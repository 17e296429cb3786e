// The language the person prefers, as the session's locale settings say.
#pragma once

#include <string>

namespace core {

// The first tag of LANGUAGE, else LC_ALL, LC_MESSAGES or LANG (the order
// gettext consults them for messages), as written there ("de_DE.UTF-8");
// empty when none is set or the tag means no language ("C", "POSIX").
std::string system_language();

}  // namespace core
