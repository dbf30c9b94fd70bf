#pragma once

#include <QString>

// How a new version of the client reaches this system. The build's own comes from one
// updateplatform_<system>.cpp chosen by CMake; tests make the others' to check a branch this
// system does not take.
struct UpdatePlatform {
    // The update-information document, relative to the web site's base address.
    QString documentPath;
    // The updater that ships beside the client; empty where none ships (Linux): there the
    // update panel's UPDATE opens the download page as well.
    QString updaterResource;
    // A Yes to the update question starts the updater (Windows); elsewhere the download page
    // opens.
    bool yesStartsUpdater = false;

    // The system this client was built for.
    static UpdatePlatform current();
};
