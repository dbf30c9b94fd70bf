#pragma once

#include <QString>

// Whether baseUrl + relativePath (joined as the web API client joins them) stays on the base
// address's scheme, host and port and below its path. Any ".." segment (also percent-encoded or
// between backslashes, which some servers take for separators) is refused outright: a plugin
// has no need to climb, and its path must never carry the API key anywhere else.
bool staysBelowBaseUrl(const QString& baseUrl, const QString& relativePath);
