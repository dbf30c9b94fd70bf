/*
 * Runs the command line and turns a standard exception that escapes it into a log message and exit
 * status 2.
 */
#include <exception>
#include <string>
#include <vector>

#include "cmd/graber/log.h"
#include "cmd/graber/platform.h"
#include "cmd/graber/sync_run.h"

int main(int argc, char** argv) {
    try {
        return cli::Main(cli::Arguments(argc, argv));
    } catch (const std::exception& e) {
        cli::Log(2).Println(std::string("internal failure: ") + e.what());
        return 2;
    }
}
