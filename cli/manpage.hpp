// The vexa(1) manual page in man(7) roff, generated from the command grammar.
#pragma once

#include <string>
#include <string_view>

namespace vexa_cli {

// Plain text made safe as roff running text: backslashes, minus signs, double quotes, a dot or an
// apostrophe at the start of a line, control characters and non-ASCII characters (invalid UTF-8
// becomes U+FFFD) are escaped, so no text can turn into a request or a font change.
std::string roff_escape(std::string_view text);

// The whole page. Commands, aliases, arguments, value sets and help texts come from the grammar and
// the parser built from it; `date` is shown in the page footer.
std::string man_page(std::string_view date);

}  // namespace vexa_cli
