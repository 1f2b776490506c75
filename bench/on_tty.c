/* Runs a command with its standard error on a pseudo-terminal ("tty") or on
 * /dev/null ("file"), the terminal opened and drained either way, so that the
 * two differ only in what the command sees.
 * usage: on_tty tty|file command [argument ...] */
#define _XOPEN_SOURCE 700
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc < 3 || (strcmp(argv[1], "tty") != 0 && strcmp(argv[1], "file") != 0)) {
        fprintf(stderr, "usage: on_tty tty|file command [argument ...]\n");
        return 2;
    }
    int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) {
        perror("on_tty: pseudo-terminal");
        return 2;
    }
    int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
    int null = open("/dev/null", O_WRONLY);
    if (slave < 0 || null < 0) {
        perror("on_tty: open");
        return 2;
    }
    pid_t pid = fork();
    if (pid == 0) {
        dup2(strcmp(argv[1], "tty") == 0 ? slave : null, 2);
        close(master);
        close(slave);
        close(null);
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    close(slave);
    close(null);
    char buffer[4096];
    /* EIO once no one holds the terminal's other side. */
    while (read(master, buffer, sizeof buffer) > 0 || errno == EINTR) {
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
