// The process entry: hands the command line to the dispatch, which never returns.
#include "velmora/app/command_line.h"

int main(int argc, char** argv) {
    velmora::runCommandLineMode(argc, argv);
    return 0;
}
