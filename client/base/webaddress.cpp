/*
 * Adds a "/" only where it is missing; an empty address becomes "/".
 */
#include "base/webaddress.h"

QString withTrailingSlash(QString address) {
    if (!address.endsWith(QLatin1Char('/')))
        address += QLatin1Char('/');
    return address;
}
