#pragma once

#include <QString>

// The address with a "/" at its end, so that relative paths can be appended to it.
QString withTrailingSlash(QString address);
