#include <exception>
#include <string>
#include <vector>

#include "cmd/graber/log.h"
#include "cmd/graber/sync_run.h"

int main(int argc, char** argv) {
    try {
        return cli::Main(std::vector<std::string>(argv, argv + argc));
    } catch (const std::exception& e) {
        cli::Log(2).Println(std::string("internal failure: ") + e.what());
        return 2;
    }
}
