#pragma once

class AppContext;

// The application context of a window test program: created by its main (apptestmain.cpp)
// on the offscreen platform, with client/resources as its resource folder and the settings
// store redirected into a temporary folder.
AppContext& testAppContext();
