// Stands in for the updater that ships beside TARVOSync.exe (the resource "updater.exe"), which
// the tests have none of: it writes the arguments it was started with, one a line, to the file
// that TARVO_UPDATER_RECORD names, and ends. A real updater would download the installer that
// its second argument names and run it over the folder that its first one names.
#include <cstdlib>
#include <fstream>

int main(int argc, char** argv) {
    const char* record = std::getenv("TARVO_UPDATER_RECORD");
    if (!record)
        return 2;
    std::ofstream out(record, std::ios::trunc);
    for (int i = 1; i < argc; ++i)
        out << argv[i] << '\n';
    return out ? 0 : 1;
}
