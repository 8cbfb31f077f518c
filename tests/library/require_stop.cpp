// A caller of the library that writes to standard output and then breaks a
// precondition (a null output matrix): the first argument says how it writes.
#include <cstdio>
#include <cstring>
#include <iostream>

#include "utils.h"

int main(int argc, char** argv) {
    const char* how = argc > 1 ? argv[1] : "";
    if (std::strcmp(how, "printf") == 0) std::printf("written with printf\n");
    if (std::strcmp(how, "no_line_end") == 0) std::printf("a line without its end");
    if (std::strcmp(how, "cout") == 0) std::cout << "written to std::cout\n";
    if (std::strcmp(how, "cout_unsynced") == 0) {
        std::ios::sync_with_stdio(false);
        std::cout << "written to std::cout, unsynced\n";
    }
    ortho(0, 1, 0, 1, 1, 2, nullptr);
    return 0;
}
