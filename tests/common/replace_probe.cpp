// Replaces the file PATH whole with TEXT, as the module replaces its report file, and exits
// with the status's number (0: replaced). For the test that watches its system calls.
// usage: zu_replace_probe PATH TEXT
#include "zu_replace_file.h"

int main(int argc, char** argv) {
    if (argc != 3) return 64;
    return static_cast<int>(zu_replace::replaceFileWhole(argv[1], argv[2], 0600).status);
}
