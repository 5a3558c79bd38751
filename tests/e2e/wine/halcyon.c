/* A Windows stand-in for the engine, built at test time with the mingw cross
 * compiler and run through Wine: it records the command line exactly as a
 * Windows program sees it, and the prefix it runs in. */
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>

static void Write(const char* file, const char* text) {
    FILE* f = fopen(file, "wb");
    if (!f) return;
    fputs(text, f);
    fclose(f);
}

int main(void) {
    const char* prefix = getenv("WINEPREFIX");
    Write("halcyon_prefix.txt", prefix ? prefix : "");
    printf("halcyon: started\n");
    fflush(stdout);
    /* Last: the test waits for this file. */
    Write("halcyon_cmdline.txt", GetCommandLineA());
    return 0;
}
