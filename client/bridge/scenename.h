#pragma once

#include <QString>

// Shortens a scene name to at most maxChars characters made only of ASCII letters, digits, "_"
// and "-". The tails of long words and doubled separators go first, so that shot numbers,
// versions and the first letters of each word survive. Never fails.
QString shortenSceneName(const QString& text, int maxChars = 20);
