// Process entry of the launcher.
#include "host/run.hpp"
#include "platform/process.hpp"

int main(int argc, char** argv) {
    int status = lib::run(lib::RunOptions{argc, argv});
    // Work still under way (a dialog, a build, a game's supervisor) ends with the process; a running game
    // lives on in its own session.
    platform::end_process(status);
}
