// The process entry: hands the command line to the dispatch, which never returns.
#include "velmora/app/command_line.h"

#include <clocale>

int main(int argc, char** argv) {
    std::setlocale(LC_ALL, "");  // the user's locale, as the window application would have it
    velmora::runCommandLineMode(argc, argv);
    return 0;
}
