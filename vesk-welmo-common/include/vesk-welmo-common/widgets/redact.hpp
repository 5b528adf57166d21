#pragma once
// The filter that masks credentials in a text before the client shows or
// describes it.
//
// The text is cut at Unicode white space into words and put together again
// with single spaces. A word's key is its ASCII lower-case form without the
// characters " ' ( ) , ; at either end. A word whose key is "bearer" stays
// and the word after it becomes "[REDACTED]". A whole word becomes
// "[REDACTED]" when its key begins with "vesk_" and 16 hexadecimal digits,
// begins with the server's access-token prefix, or holds one of "bearer=",
// "password=", "token=", "secret=", "api_key=", "apikey=", "x-api-key="
// anywhere (so "access_token=..." and "client_secret=..." are masked too).
// In a URL whose user part holds a colon ("https://user:pass@host/...") the
// user part becomes "[REDACTED]". Running the filter on its own output
// changes nothing.

#include <string>
#include <string_view>

namespace vesk_welmo_common::widgets {

inline constexpr std::string_view kRedacted = "[REDACTED]";

[[nodiscard]] std::string redact_secrets(std::string_view text);

// Whether redact_secrets would mask any word of the text; texts without a
// secret can then be shown exactly as they are, line breaks and all.
[[nodiscard]] bool has_secrets(std::string_view text);

}  // namespace vesk_welmo_common::widgets
