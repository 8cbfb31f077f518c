// Starts a program with a standard stream closed or broken, as a shell's
// `>&-`, `2>&-`, `<&-` or `| true` would leave it:
//   tf_launch close0|close1|close2|deadpipe program [args...]
// deadpipe: standard output is a pipe whose reading end is already closed.
// SIGPIPE is set back to its default, so a write there kills the program
// unless the program itself guards against it.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc < 3) {
        fprintf(stderr, "usage: tf_launch close0|close1|close2|deadpipe program [args...]\n");
        return 2;
    }
    signal(SIGPIPE, SIG_DFL);
    const char* mode = argv[1];
    if (strcmp(mode, "close0") == 0) {
        close(0);
    } else if (strcmp(mode, "close1") == 0) {
        close(1);
    } else if (strcmp(mode, "close2") == 0) {
        close(2);
    } else if (strcmp(mode, "deadpipe") == 0) {
        int fds[2];
        if (pipe(fds) != 0) return 2;
        close(fds[0]);
        dup2(fds[1], 1);
        close(fds[1]);
    } else {
        fprintf(stderr, "tf_launch: unknown mode %s\n", mode);
        return 2;
    }
    execv(argv[2], argv + 2);
    return 127;
}
