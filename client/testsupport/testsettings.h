#pragma once

#include <QString>

// Points the client's settings store of this test process at a store of its own that starts
// empty: files in `folder`, or on Windows the registry key, which the tests share and use one
// at a time.
void isolateSettings(const QString& folder);
