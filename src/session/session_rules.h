#pragma once

#include <string>
#include <string_view>

#include "lib/result.h"
#include "lib/secret.h"

namespace qm {

// Messages of the address and code rules.
namespace rule_text {
inline constexpr const char* kInvalidAddress = "Invalid server address";
inline constexpr const char* kOriginOnly = "Use a server origin without credentials or a path";
inline constexpr const char* kHttpsOnly =
    "HTTPS is required; HTTP local servers are allowed only in development builds";
inline constexpr const char* kOldCode =
    "This is an older 8-digit code. Get a new code from the app.";
inline constexpr const char* kEnterCode = "Enter the 12-digit cashier connection code";
}  // namespace rule_text

// Parses `text` as a URL the way browsers do and answers its https origin ("https://host" or
// "https://host:port"), or the cashier's message.
Result<std::string> check_server_origin(std::string_view text);

// Removes spaces and hyphens wherever they are. The code is a secret: both copies are wiped when
// released, whatever the check decides.
Secret normalize_connection_code(std::string_view text);
// Answers the 12 ASCII digits, or the cashier's message.
Result<Secret> check_connection_code(std::string_view text);

// At least 8 Unicode scalar values.
bool device_password_ok(std::string_view text);

// The answer's `error` text, else its `error.code` text, else empty; ASCII letters lower-cased.
std::string extract_error_code(std::string_view answer);

// The API path rules; the query part may carry encoded slashes (a search for "1/2 kg").
bool api_path_ok(std::string_view path);
bool api_method_ok(std::string_view method);
bool operation_key_ok(std::string_view key);

}  // namespace qm
